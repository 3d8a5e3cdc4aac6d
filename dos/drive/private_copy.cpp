#include "dos/drive/private_copy.hpp"

#include "dos/process/fd.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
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

bool copy_file_at(int from_folder, const char* name, int to_folder, const struct stat& st, std::string& error,
                  const std::string& shown)
{
    Fd from(openat(from_folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!from.valid()) {
        error = failure("cannot read", shown);
        return false;
    }
    Fd to(openat(to_folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!to.valid()) {
        error = failure("cannot make the private copy of", shown);
        return false;
    }
    return copy_open_file(from.get(), to.get(), st, error, shown);
}

bool copy_folder_at(int from, int to, const std::string& shown, std::string& error)
{
    const int listing = dup(from);
    DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
    if (dir == nullptr) {
        if (listing >= 0) close(listing);
        error = failure("cannot list", shown);
        return false;
    }
    bool ok = true;
    while (ok) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                error = failure("cannot list", shown);
                ok = false;
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue; // gone meanwhile
        const std::string inner = shown + "/" + name;
        if (S_ISREG(st.st_mode)) {
            ok = copy_file_at(from, name.c_str(), to, st, error, inner);
        } else if (S_ISDIR(st.st_mode)) {
            Fd sub_from(openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub_from.valid()) {
                error = failure("cannot open", inner);
                ok = false;
            } else if (mkdirat(to, name.c_str(), 0700) != 0) {
                error = failure("cannot make the private copy of", inner);
                ok = false;
            } else {
                Fd sub_to(openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                ok = sub_to.valid() && copy_folder_at(sub_from.get(), sub_to.get(), inner, error);
                const struct timespec times[2] = {st.st_atim, st.st_mtim};
                // The mode last: a folder its owner may not write still takes the copies above.
                if (ok && (fchmod(sub_to.get(), st.st_mode & 07777) != 0 || futimens(sub_to.get(), times) != 0)) {
                    error = failure("cannot copy the mode and times of", inner);
                    ok = false;
                }
            }
        }
    }
    closedir(dir);
    return ok;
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

bool copy_folder_tree(const std::string& from, const std::string& to, std::string& error)
{
    Fd source(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!source.valid()) {
        error = failure("cannot open", from);
        return false;
    }
    struct stat st {};
    if (fstat(source.get(), &st) != 0 || mkdir(to.c_str(), 0700) != 0) {
        error = failure("cannot make the private copy of", from);
        return false;
    }
    Fd target(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!target.valid() || !copy_folder_at(source.get(), target.get(), from, error)) return false;
    if (fchmod(target.get(), st.st_mode & 07777) != 0) {
        error = failure("cannot copy the mode of", from);
        return false;
    }
    return true;
}

} // namespace dos
