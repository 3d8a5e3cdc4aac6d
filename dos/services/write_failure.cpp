#include "dos/services/write_failure.hpp"

#include "dos/drive/drive_table.hpp"
#include "dos/drive/host.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace dos {
namespace {

// The host file of an image drive: drive_directory names it with ":N" behind
// when a partition was chosen.
std::string image_file(const std::string& described)
{
    struct stat st {};
    if (stat(described.c_str(), &st) == 0) return described;
    const std::size_t colon = described.rfind(':');
    return colon == std::string::npos ? described : described.substr(0, colon);
}

// Whether the host lets this process write at path, and if not, why.
std::string host_refusal(const std::string& path, bool file)
{
    struct statvfs fs {};
    if (statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0)
        return "read-only file system";
    if (file) {
        // The image drive takes a file its owner may not write as read-only, for root too.
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) return "permission denied";
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            ::close(fd);
            return "";
        }
        if (errno == EROFS) return "read-only file system";
        return errno == EACCES || errno == EPERM ? "permission denied" : "";
    }
    return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0 || errno != EACCES ? "" : "permission denied";
}

} // namespace

std::string why_writing_fails(const char* dos_path, std::uint64_t bytes_needed)
{
    Located where;
    if (dos_path == nullptr || locate(dos_path, where) != DosError::none || where.path.drive == 0) return "";
    if (!where.path.is_root()) {
        FileInfo above;
        const DosError error = where.drive->stat(where.path.parent(), above);
        if (error == DosError::file_not_found || error == DosError::path_not_found || (error == DosError::none && !above.directory))
            return "the folder above it is missing";
    }
    if (const std::optional<std::string> host = drive_directory(where.path.drive)) {
        const bool image = drive_is_image(where.path.drive);
        const std::string refusal = host_refusal(image ? image_file(*host) : *host, image);
        if (!refusal.empty()) return refusal;
    }
    DiskSpace space;
    if (where.drive->free_space(space) == DosError::none && space.free_bytes < bytes_needed)
        return "no space left on the drive";
    return "";
}

} // namespace dos
