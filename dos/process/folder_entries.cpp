#include "dos/process/folder_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace dos {

std::vector<std::string> folder_entry_names(int folder)
{
    std::vector<std::string> names;
    // A descriptor of its own: the directory stream takes it and moves its position.
    const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (dir == nullptr) {
        if (fd >= 0) close(fd);
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(dir);
    return names;
}

} // namespace dos
