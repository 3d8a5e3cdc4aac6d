#include "dos/drive/private_copy.hpp"

#include "dos/process/fd.hpp"
#include "dos/process/sparse_copy.hpp"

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

// The bytes, mode and times of an open regular file into a new one.
bool copy_open_file(int from, int to, const struct stat& st, std::string& error, const std::string& shown)
{
    const bool cloned = ioctl(to, FICLONE, from) == 0;
    if (!cloned && !copy_sparse(from, to, st.st_size)) {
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
