/*
 * Passes each drive operation to a raw image drive opened on the private raw copy, and moves
 * changes from that copy back into the image. Opening converts the image first and then opens the
 * copy, writable only when the image itself is. A run that holds the image from the start writes
 * back once, in finish; a standalone command brackets its changes with claim and release_claims,
 * which convert, reopen and write back around it. While no raw drive is open, file operations fail
 * with io_error, yet the drive can still describe itself.
 */
#include "dos/qemu/converted_drive.hpp"

#include <cstdio>
#include <filesystem>

namespace dos {

std::unique_ptr<ConvertedDrive> ConvertedDrive::open(const std::string& image_path, ImageDrive::Options options,
                                                     std::string& error, const std::string& backing_folder)
{
    std::unique_ptr<ConvertedDrive> drive(new ConvertedDrive);
    drive->options_ = options;
    drive->image_ = ConvertedImage::open(image_path, {options.read_only, options.force, backing_folder}, error);
    if (!drive->image_) return nullptr;
    if (!drive->open_raw(!drive->image_->writable(), error)) return nullptr;
    // Kept apart from the raw drive, since descriptions are still asked for after finish has
    // closed it.
    drive->partition_ = drive->raw_->location().partition;
    return drive;
}

bool ConvertedDrive::open_raw(bool read_only, std::string& error)
{
    // Closed before the reopening: a new conversion renames a fresh file over the raw copy, and
    // the old drive would go on reading the replaced one. If the opening fails, raw() stays null.
    raw_.reset();
    ImageDrive::Options options = options_;
    options.read_only = read_only;
    // The raw copy is this process's own file: its lock is never anyone else's.
    options.force = false;
    options.share_held_lock = false;
    raw_ = ImageDrive::open(image_->raw_path(), options, error);
    if (!raw_) {
        // The message names the private copy; the user knows the image.
        const std::string raw_name = image_->raw_path();
        for (std::size_t at; (at = error.find(raw_name)) != std::string::npos;)
            error.replace(at, raw_name.size(), image_->path());
        return false;
    }
    return true;
}

DosError ConvertedDrive::stat(const DosPath& path, FileInfo& info)
{
    return raw() ? raw()->stat(path, info) : DosError::io_error;
}

DosError ConvertedDrive::list(const DosPath& dir, std::string_view pattern, std::vector<FileInfo>& entries)
{
    return raw() ? raw()->list(dir, pattern, entries) : DosError::io_error;
}

DosError ConvertedDrive::open(const DosPath& path, OpenMode mode, std::unique_ptr<File>& file)
{
    return raw() ? raw()->open(path, mode, file) : DosError::io_error;
}

DosError ConvertedDrive::remove(const DosPath& path) { return raw() ? raw()->remove(path) : DosError::io_error; }

DosError ConvertedDrive::rename(const DosPath& from, const DosPath& to)
{
    return raw() ? raw()->rename(from, to) : DosError::io_error;
}

DosError ConvertedDrive::make_dir(const DosPath& path) { return raw() ? raw()->make_dir(path) : DosError::io_error; }

DosError ConvertedDrive::remove_dir(const DosPath& path)
{
    return raw() ? raw()->remove_dir(path) : DosError::io_error;
}

DosError ConvertedDrive::free_space(DiskSpace& space) { return raw() ? raw()->free_space(space) : DosError::io_error; }

DosError ConvertedDrive::identity(const DosPath& path, FileId& id)
{
    return raw() ? raw()->identity(path, id) : DosError::io_error;
}

DosError ConvertedDrive::program(const DosPath& path, Fd& executable)
{
    return raw() ? raw()->program(path, executable) : DosError::io_error;
}

// A state starts with its own comma: partition 1 and ", its raw copy not yet written back" give
// "the image /d/a.img (qcow2, partition 1, its raw copy not yet written back)". Partition 0 is
// left out.
std::string ConvertedDrive::described(const std::string& state) const
{
    std::string text = host_name_of(DosPath{}) + " (" + format_shown(image_->format().format);
    if (partition_ > 0) text += ", partition " + std::to_string(partition_);
    return text + state + ")";
}

std::string ConvertedDrive::place() const { return described(""); }

std::string ConvertedDrive::description() const
{
    // Told while the run goes on (a signal may end it before the end writes
    // the changes back), and after a renewal that failed: the account then
    // says where the changes stayed.
    if (!image_->kept_path().empty()) return described(", its changes kept in " + image_->kept_path() + " instead");
    // A kept image records a failure as well, so this test must come after the one for the kept
    // path.
    if (!image_->failure().empty()) return described(", its changes could not be written back");
    if (image_->writable() && image_->changed()) return described(", its raw copy not yet written back");
    return place();
}

// Components DOS and EDIT.COM give "DOS\EDIT.COM in the image /d/a.img"; an empty path gives the
// image alone.
std::string ConvertedDrive::host_name_of(const DosPath& path) const
{
    // Where the image opened is now: its folder may have been moved since.
    std::string image = image_->path_now();
    const bool lost = image.empty();
    if (lost) {
        std::error_code ec;
        image = std::filesystem::absolute(image_->path(), ec).lexically_normal().string();
    }
    std::string dos_name;
    for (const std::string& name : path.components) dos_name += (dos_name.empty() ? "" : "\\") + name;
    return (dos_name.empty() ? "" : dos_name + " in ") + "the image " + image + (lost ? ", no longer under that name" : "");
}

DriveLock ConvertedDrive::lock_for_run(std::string& error)
{
    // A lock on the raw copy alone would not do: the changes could never reach the image.
    if (!image_->writable()) {
        error = "the image " + image_->path() + " cannot be written";
        return DriveLock::unavailable;
    }
    return raw() ? raw()->lock_for_run(error) : DriveLock::unavailable;
}

DriveLock ConvertedDrive::claim(const DosPath& path, std::string& error)
{
    if (!raw()) return DriveLock::unavailable;
    // Covers an image already locked, including a second claim before the release, and one the
    // host cannot write; the raw drive then decides alone.
    if (image_->writable() || !image_->host_writable()) return raw()->claim(path, error);
    bool in_use = false;
    if (!image_->take_lock(in_use, error)) {
        if (in_use) error = "qb734, another command.com or an emulator";
        return in_use ? DriveLock::in_use : DriveLock::unavailable;
    }
    // take_lock has converted the image again, so the drive must move to the new copy, now
    // writable. On failure the lock is dropped and the drive goes back to read-only.
    if (!open_raw(false, error)) {
        image_->drop_lock();
        open_raw(true, error);
        return DriveLock::unavailable;
    }
    claimed_ = true;
    return DriveLock::held;
}

void ConvertedDrive::release_claims()
{
    if (!claimed_) {
        if (raw()) raw()->release_claims();
        return;
    }
    claimed_ = false;
    raw_.reset(); // the raw copy's lock goes: QEMU reads the copy next
    std::string error;
    bool written = false;
    // Nothing can be returned from here, so a failed renewal is told on stderr. The lock is
    // dropped only afterwards, because write_back does nothing once the image is no longer
    // writable.
    if (!image_->write_back(error, written)) std::fprintf(stderr, "%s\n", error.c_str());
    image_->drop_lock();
    std::string ignored;
    open_raw(true, ignored);
}

HandOver ConvertedDrive::hand_over() { return raw() ? raw()->hand_over() : HandOver{}; }

int ConvertedDrive::run_program(const DosPath& path, const ProgramStart& start)
{
    return raw() ? raw()->run_program(path, start) : -1;
}

// Closes the raw drive for good, then renews the image; an unchanged or read-only one counts as
// success.
bool ConvertedDrive::finish(std::string& error)
{
    raw_.reset();
    bool written = false;
    return image_->write_back(error, written);
}

} // namespace dos
