#include "dos/drive/disk_apart.hpp"
#include "dos/process/same_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dos {
namespace {

// Whether folder is one of the folders from start up to the host's root
// (start itself included), walked through ".." of what is open, so that
// links and "." in the names play no part.
bool lies_within(int start, const struct stat& folder)
{
    int at = dup(start);
    bool found = false;
    // A deeper tree than this cannot be opened as a drive anyway.
    for (int depth = 0; at >= 0 && depth < 4096; ++depth) {
        struct stat st {};
        if (fstat(at, &st) != 0) break;
        if (same_file(st, folder)) {
            found = true;
            break;
        }
        const int up = openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat parent {};
        if (up < 0 || fstat(up, &parent) != 0 || same_file(parent, st)) { // the root is its own parent
            if (up >= 0) close(up);
            break;
        }
        close(at);
        at = up;
    }
    if (at >= 0) close(at);
    return found;
}

} // namespace

HostObject::HostObject(const std::string& path)
{
    fd_ = open(path.c_str(), O_PATH | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return;
    is_folder_ = S_ISDIR(st.st_mode);
    if (is_folder_) {
        folder_fd_ = dup(fd_);
        return;
    }
    // A file's folder, by the name it was given: the folder it was opened in.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    folder_fd_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

HostObject::~HostObject()
{
    if (fd_ >= 0) close(fd_);
    if (folder_fd_ >= 0) close(folder_fd_);
}

std::string how_joined(const HostObject& drive, const HostObject& disk)
{
    struct stat a {}, b {};
    if (drive.fd_ < 0 || disk.fd_ < 0 || fstat(drive.fd_, &a) != 0 || fstat(disk.fd_, &b) != 0) return "";
    if (same_file(a, b)) return drive.is_folder_ ? "is the same folder as" : "is the same file as";
    if (disk.is_folder_ && drive.folder_fd_ >= 0 && lies_within(drive.folder_fd_, b)) return "lies inside";
    if (drive.is_folder_ && disk.folder_fd_ >= 0 && lies_within(disk.folder_fd_, a)) return "holds";
    return "";
}

} // namespace dos
