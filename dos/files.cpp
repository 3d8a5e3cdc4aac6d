// Functions 43h, 56h and 41h on the mapped host files.
#include "dos/dos.hpp"
#include "dos/host.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Each call maps its DOS paths to host paths, a null pointer being mapped as an empty string, and
// answers 0 on success or -1 on any failure.
int16_t file_exists(const char* path)
{
    const std::optional<std::string> host = dos::host_path(path ? path : "");
    struct stat st {};
    // stat follows symlinks, so a dangling link counts as absent; a folder counts as existing.
    return host && stat(host->c_str(), &st) == 0 ? 0 : -1;
}

int16_t rename_file(const char* old_name, const char* new_name)
{
    const std::optional<std::string> from = dos::host_path(old_name ? old_name : "");
    const std::optional<std::string> to = dos::host_path(new_name ? new_name : "");
    struct stat st {};
    if (!from || !to || lstat(from->c_str(), &st) != 0) return -1;
    // DOS never renames over an existing name.
    if (renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to->c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL or ENOSYS means the no-replace rename is not supported here; any other error, such as
    // EEXIST for a taken name, is final.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // Plain rename would silently replace a file, so a taken name, even a dangling link, is
    // refused first.
    if (lstat(to->c_str(), &st) == 0) return -1;
    return std::rename(from->c_str(), to->c_str()) == 0 ? 0 : -1;
}

int16_t delete_file(const char* path)
{
    const std::optional<std::string> host = dos::host_path(path ? path : "");
    struct stat st {};
    // lstat judges the name itself: a folder is refused, but a symlink to one passes and only the
    // link is removed.
    if (!host || lstat(host->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return unlink(host->c_str()) == 0 ? 0 : -1;
}
