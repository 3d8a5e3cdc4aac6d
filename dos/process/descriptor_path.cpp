#include "dos/process/descriptor_path.hpp"
#include "dos/process/same_file.hpp"

#include <climits>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace dos {

std::string path_of_descriptor(int fd)
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/') return {};
    std::string path(buffer, static_cast<std::size_t>(length));
    // The kernel marks a name that is gone with this ending, which a real
    // name may also have: only the file itself at the name proves it there.
    constexpr std::string_view GONE = " (deleted)";
    struct stat named {};
    struct stat opened {};
    if (::stat(path.c_str(), &named) == 0 && fstat(fd, &opened) == 0 && same_file(named, opened)) return path;
    return path.ends_with(GONE) ? std::string{} : path;
}

} // namespace dos
