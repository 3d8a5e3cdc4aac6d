#include "dos/process/settled_times.hpp"

#include <algorithm>
#include <ctime>
#include <linux/magic.h>
#include <sys/vfs.h>

namespace dos {
namespace {

constexpr long long SECOND = 1'000'000'000LL;
// No file system steps its timestamps by more (FAT: 2 s); the coarse clock
// that stamps them lags by a tick on top.
constexpr long long ANY_STEP = 2 * SECOND + 100'000'000LL;

long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * SECOND + t.tv_nsec; }

// File systems whose inodes keep nanoseconds (ext4 only with inodes of 256
// bytes or more: with 128-byte ones both fractions read 0, which the caller
// takes for whole seconds).
bool stamps_nanoseconds(int fd)
{
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace

bool times_settled(int fd, const struct stat& st)
{
    timespec now {};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    const long long latest = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim));
    long long step = ANY_STEP;
    timespec tick {};
    if (st.st_mtim.tv_nsec != 0 && st.st_ctim.tv_nsec != 0 && stamps_nanoseconds(fd) &&
        clock_getres(CLOCK_REALTIME_COARSE, &tick) == 0) {
        step = 2 * nanoseconds(tick) + 1'000'000LL; // the coarse clock's lag, twice, and a margin
    }
    return nanoseconds(now) - latest > step;
}

} // namespace dos
