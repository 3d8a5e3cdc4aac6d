// The image drive's share of the one-writer rule, the hand-over and the
// account. Everything here goes through the image file open in this
// process, never through its name, which may lead to another file by now.
#include "dos/image/image_drive.hpp"
#include "dos/drive/hand_over.hpp"
#include "dos/process/descriptor_path.hpp"
#include "dos/folder/folder_drive.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace dos {
namespace {

std::string open_file_of(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether the folder the image file lies in, or one above it, is held by
// another program: an image inside a held folder is held with it.
bool folder_above_held(int image_fd)
{
    const std::string image = path_of_descriptor(image_fd);
    const std::size_t slash = image.rfind('/');
    if (image.empty() || slash == std::string::npos) return false;
    const Fd folder(::open(slash == 0 ? "/" : image.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return folder.valid() && held_on_the_way_up(folder.get());
}

} // namespace

std::string ImageDrive::description() const { return host_name_of(DosPath{}); }

std::string ImageDrive::write_refusal() const
{
    if (host_writable_) return "";
    struct statvfs fs {};
    if (fstatvfs(fd_.get(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return "read-only file system";
    return "permission denied"; // the image file's mode, or its owner, keeps this process out
}

std::string ImageDrive::host_name_of(const DosPath& path) const
{
    std::string image = path_of_descriptor(fd_.get());
    const bool lost = image.empty();
    std::string text;
    for (const std::string& name : path.components) text += (text.empty() ? "" : "\\") + name;
    text += (text.empty() ? "the image " : " in the image ") + (lost ? image_path_ : image);
    if (location_.partition > 0) text += " (partition " + std::to_string(location_.partition) + ")";
    return lost ? text + ", no longer under that name" : text;
}

DriveLock ImageDrive::lock_for_run(std::string& error)
{
    // An image the host does not let us write needs no lock to keep it whole.
    if (lock_ && folder_above_held(fd_.get())) {
        error = "(" + host_name_of(DosPath{}) + ") lies in a folder in use by another program";
        return DriveLock::in_use;
    }
    if (lock_ || !host_writable_) return DriveLock::held;
    error = "the image " + image_path_ + " is open without its lock";
    return DriveLock::unavailable;
}

DriveLock ImageDrive::claim(const DosPath&, std::string& error)
{
    error = "qb734, another command.com or an emulator";
    // A read-only image needs no lock: its writes answer "access denied".
    if (!host_writable_) return DriveLock::held;
    if (folder_above_held(fd_.get())) return DriveLock::in_use;
    if (lock_) return DriveLock::held;
    struct stat info {};
    if (fstat(fd_.get(), &info) != 0) return DriveLock::unavailable;
    std::shared_ptr<ImageLock> lock = shared_image_lock(info);
    if (!lock) {
        Fd same(::open(open_file_of(fd_.get()).c_str(), O_RDWR | O_CLOEXEC));
        if (!same.valid()) return DriveLock::unavailable;
        std::string why;
        std::optional<ImageLock> taken = lock_open_image(std::move(same), image_path_, force_, why);
        if (!taken) return DriveLock::in_use;
        lock = share_image_lock(std::move(*taken));
    }
    std::string why;
    if (!use_descriptor(Fd(fcntl(lock->fd.get(), F_DUPFD_CLOEXEC, 0)), location_.partition, why))
        return DriveLock::unavailable;
    lock_ = std::move(lock);
    writable_ = claimed_ = true;
    return DriveLock::held;
}

void ImageDrive::release_claims()
{
    if (!claimed_) return;
    claimed_ = writable_ = false;
    // Looked at again through a descriptor of its own, which holds no lock.
    Fd same(::open(open_file_of(fd_.get()).c_str(), O_RDONLY | O_CLOEXEC));
    lock_.reset();
    std::string ignored;
    if (same.valid()) use_descriptor(std::move(same), location_.partition, ignored);
}

HandOver ImageDrive::hand_over()
{
    HandOver out;
    out.kind = IMAGE_KIND;
    struct stat st {};
    fstat(fd_.get(), &st);
    out.fields = std::to_string(fd_.get()) + "," + std::to_string(st.st_dev) + "," + std::to_string(st.st_ino) + "," +
                 std::to_string(location_.partition) + "," + std::to_string(location_.offset) + "," +
                 (lock_ ? "1" : "0") + "," + (programs_in_tree_copy_ ? "1" : "0") + "," + (force_ ? "1" : "0");
    out.descriptors = {fd_.get()};
    return out;
}

std::shared_ptr<Drive> adopt_image_drive(std::string_view fields, const Adoption& how, std::string& error)
{
    const int fd = handed_descriptor(fields, 0);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::to_string(st.st_dev) != handed_field(fields, 1) ||
        std::to_string(st.st_ino) != handed_field(fields, 2)) {
        error = "the image handed over for " + how.label + " is not open in this program";
        return nullptr;
    }
    const Fd handed(fd); // ours now, and closed on the way out: no child of ours inherits it
    const bool locked = handed_field(fields, 5) == "1";
    if (locked && !holds_image_lock(fd)) {
        error = "the lock handed over for " + how.label + " is not held on that image";
        return nullptr;
    }
    std::shared_ptr<ImageDrive> drive(new ImageDrive);
    drive->image_path_ = how.label;
    drive->programs_in_tree_copy_ = handed_field(fields, 6) == "1";
    drive->force_ = handed_field(fields, 7) == "1";
    drive->host_writable_ = (st.st_mode & S_IWUSR) != 0 && access(open_file_of(fd).c_str(), W_OK) == 0;
    Fd own;
    if (locked && !how.session) {
        drive->lock_ = share_image_lock(ImageLock{Fd(fcntl(fd, F_DUPFD_CLOEXEC, 0))});
        drive->writable_ = drive->host_writable_;
        own = Fd(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    } else {
        // A prompt claims the image per command: the same file, looked at
        // through a descriptor of its own that holds no lock.
        own = Fd(::open(open_file_of(fd).c_str(), O_RDONLY | O_CLOEXEC));
    }
    const std::string partition(handed_field(fields, 3));
    if (!own.valid() || partition.empty() || partition.find_first_not_of("0123456789") != std::string::npos ||
        !drive->use_descriptor(std::move(own), std::stoi(partition), error)) {
        error = "the image handed over for " + how.label + " cannot be read: " + error;
        return nullptr;
    }
    if (std::to_string(drive->location_.offset) != handed_field(fields, 4)) {
        error = "the image handed over for " + how.label + " has no volume where its parent said";
        return nullptr;
    }
    return drive;
}

} // namespace dos
