#include "dos/drive/private_copy.hpp"

#include "dos/process/fd.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dos {
namespace {

std::string failure(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

// The bytes of from's data extents into to at the same offsets; the holes
// between them stay holes.
bool copy_extents(int from, int to, off_t size)
{
    off_t at = 0;
    while (at < size) {
        off_t data = lseek(from, at, SEEK_DATA);
        if (data < 0) return errno == ENXIO; // only a hole is left
        off_t hole = lseek(from, data, SEEK_HOLE);
        if (hole < 0) return false;
        off_t in = data;
        off_t out = data;
        while (in < hole) {
            const ssize_t copied = copy_file_range(from, &in, to, &out, static_cast<std::size_t>(hole - in), 0);
            if (copied <= 0) {
                if (copied == 0) break; // the file shrank under us
                return false;
            }
        }
        at = hole;
    }
    return true;
}

// The bytes, mode and times of an open regular file into a new one.
bool copy_open_file(int from, int to, const struct stat& st, std::string& error, const std::string& shown)
{
    const bool cloned = ioctl(to, FICLONE, from) == 0;
    if (!cloned && (!copy_extents(from, to, st.st_size) || ftruncate(to, st.st_size) != 0)) {
        error = failure("cannot copy", shown);
        return false;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (fchmod(to, st.st_mode & 07777) != 0 || futimens(to, times) != 0) {
        error = failure("cannot copy the mode and times of", shown);
        return false;
    }
    return true;
}

} // namespace

bool copy_image_file(const std::string& from, const std::string& to, std::string& error)
{
    Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!source.valid() || fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = failure("cannot read", from);
        return false;
    }
    Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!target.valid()) {
        error = failure("cannot make the private copy of", from);
        return false;
    }
    // The mode as it is: an image its owner may not write is read-only in the copy too.
    return copy_open_file(source.get(), target.get(), st, error, from);
}

} // namespace dos
