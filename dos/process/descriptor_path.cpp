#include "dos/process/descriptor_path.hpp"

#include <climits>
#include <unistd.h>

namespace dos {

std::string path_of_descriptor(int fd)
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
    std::string path(buffer, static_cast<std::size_t>(length));
    return path.ends_with(" (deleted)") || path.front() != '/' ? std::string{} : path;
}

} // namespace dos
