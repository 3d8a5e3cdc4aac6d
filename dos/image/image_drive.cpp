#include "dos/image/image_drive.hpp"
#include "dos/image/change_reserve.hpp"

#include "dos/image/fat_changes.hpp"
#include "dos/image/tree_check.hpp"

#include "dos/names/ascii.hpp"
#include "dos/drive/host.hpp"
#include "dos/process/held_signals.hpp"
#include "dos/process/child.hpp"
#include "dos/process/settled_times.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dos {
namespace {

// The bytes of a directory entry that say where a file's data lies and how
// long it is: the high cluster word (20), time and date (22, 24), the low
// cluster word (26), the size (28). A replace trades exactly these.
constexpr std::size_t DATA_FIELDS = 20;
constexpr uint8_t DELETED = 0xE5;

constexpr std::string_view TEMPORARY_PREFIX = "QB7T";
constexpr std::string_view TEMPORARY_EXTENSION = ".$$$";

std::time_t dos_time(uint16_t date, uint16_t time)
{
    std::tm tm{};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    tm.tm_isdst = -1;
    return date == 0 ? 0 : std::mktime(&tm);
}

FileInfo info_of(const FatEntry& entry)
{
    FileInfo info;
    info.name = entry.name;
    info.directory = entry.is_directory();
    info.read_only = (entry.attributes & FAT_READ_ONLY) != 0;
    info.size = entry.is_directory() ? 0 : entry.size;
    info.modified = dos_time(entry.date, entry.time);
    return info;
}

// What an mtools program's failure means to DOS.
DosError failure(const MtoolsResult& result)
{
    const std::string& text = result.err;
    if (text.find("Disk full") != std::string::npos || text.find("disk full") != std::string::npos)
        return DosError::disk_full;
    // DOS answers "access denied" when a folder has no free slot left.
    if (text.find("No directory slots") != std::string::npos || text.find("directory full") != std::string::npos)
        return DosError::access_denied;
    return DosError::io_error;
}

bool write_all(int fd, const void* data, std::size_t count)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (count > 0) {
        const ssize_t put = ::write(fd, bytes, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

class ImageReadFile : public File {
public:
    explicit ImageReadFile(std::string bytes) : bytes_(std::move(bytes)) {}
    long read(void* data, std::size_t count) override
    {
        const std::size_t part = std::min(count, bytes_.size() - position_);
        std::memcpy(data, bytes_.data() + position_, part);
        position_ += part;
        return static_cast<long>(part);
    }
    bool write(const void*, std::size_t) override
    {
        errno = EBADF;
        return false;
    }
    DosError commit() override { return DosError::none; }

private:
    std::string bytes_;
    std::size_t position_ = 0;
};

} // namespace

// Writes gather in a host file of the private folder; commit() puts them in
// the image whole. Without commit() the image keeps what it had.
class ImageWriteFile : public File {
public:
    ImageWriteFile(ImageDrive& drive, DosPath path, std::string host_file, Fd fd)
        : drive_(drive), path_(std::move(path)), host_file_(std::move(host_file)), fd_(std::move(fd))
    {
    }
    ~ImageWriteFile() override { ::unlink(host_file_.c_str()); }
    long read(void*, std::size_t) override
    {
        errno = EBADF;
        return -1;
    }
    bool write(const void* data, std::size_t count) override { return fd_.valid() && write_all(fd_.get(), data, count); }
    // The bytes collect in a host file until commit(), so they are cut there.
    bool truncate(std::uint64_t size) override
    {
        const auto length = static_cast<off_t>(size);
        if (!fd_.valid() || length < 0) {
            errno = EINVAL;
            return false;
        }
        int done;
        while ((done = ftruncate(fd_.get(), length)) != 0 && errno == EINTR) {}
        return done == 0 && lseek(fd_.get(), length, SEEK_SET) == length;
    }
    DosError commit() override
    {
        if (!fd_.valid()) return DosError::io_error;
        if (fd_.close_now() != 0) return from_host_errno(errno);
        return drive_.replace_file(path_, host_file_);
    }

private:
    static DosError from_host_errno(int error)
    {
        return error == ENOSPC || error == EDQUOT || error == EFBIG ? DosError::disk_full : DosError::io_error;
    }
    ImageDrive& drive_;
    DosPath path_;
    std::string host_file_;
    Fd fd_;
};

std::string mtools_path(const std::vector<FatEntry>& entries)
{
    std::string path = "::";
    for (const FatEntry& entry : entries) path += "/" + mtools_name(entry.name);
    return entries.empty() ? "::/" : path;
}

namespace {

// Whether another entry's long name spells name, as mtools compares them.
bool long_name_spells(const FatEntry& entry, std::string_view name)
{
    return !entry.long_name.empty() && same_ignoring_case(entry.long_name, mtools_name(name));
}

} // namespace

bool mtools_reaches(const FatVolume& volume, const std::vector<FatEntry>& entries, std::string_view new_name)
{
    uint32_t folder = 0;
    for (std::size_t i = 0; i <= entries.size(); ++i) {
        if (i == entries.size() && new_name.empty()) break;
        std::string message;
        const std::optional<std::vector<FatEntry>> listing = volume.directory(folder, message);
        if (!listing) return false;
        const std::string_view name = i < entries.size() ? std::string_view(entries[i].name) : new_name;
        for (const FatEntry& other : *listing) {
            if (i < entries.size() && other.offset == entries[i].offset) continue;
            if (long_name_spells(other, name)) return false;
        }
        if (i < entries.size()) folder = entries[i].first_cluster;
    }
    return true;
}

namespace {

// The mark that proves a temporary entry is a replace's own: written with
// the date 1 January 1980 and a time that follows from its number, which
// mcopy gives it from the start (the host file's time, -m). A user's own
// file of that name is nobody's business here.
constexpr uint16_t TEMPORARY_DATE = (0 << 9) | (1 << 5) | 1;

uint16_t temporary_time(std::string_view name)
{
    unsigned number = 0;
    for (char ch : name.substr(TEMPORARY_PREFIX.size(), 4))
        number = number * 16 + static_cast<unsigned>(ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10);
    return static_cast<uint16_t>((number % 24) << 11 | ((number / 24) % 60) << 5 | (number / 1440) % 30);
}

// The host file's time, so that mcopy -m gives the entry that mark.
bool mark_host_file(const std::string& host_file, std::string_view temporary)
{
    const uint16_t time = temporary_time(temporary);
    std::tm tm{};
    tm.tm_year = 80;
    tm.tm_mday = 1;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    tm.tm_isdst = -1;
    const timespec times[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
    return utimensat(AT_FDCWD, host_file.c_str(), times, 0) == 0;
}

// Now, as a directory entry keeps it.
void stamp_now(RawEntry& raw)
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const uint16_t time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    const uint16_t date = static_cast<uint16_t>(std::max(0, tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    raw[22] = static_cast<uint8_t>(time);
    raw[23] = static_cast<uint8_t>(time >> 8);
    raw[24] = static_cast<uint8_t>(date);
    raw[25] = static_cast<uint8_t>(date >> 8);
}

} // namespace

bool is_own_temporary(const FatEntry& entry)
{
    return !entry.is_directory() && is_replace_temporary(entry.name) && entry.date == TEMPORARY_DATE &&
           entry.time == temporary_time(entry.name);
}

bool is_replace_temporary(std::string_view name)
{
    return name.size() == TEMPORARY_PREFIX.size() + 4 + TEMPORARY_EXTENSION.size() &&
           name.substr(0, TEMPORARY_PREFIX.size()) == TEMPORARY_PREFIX &&
           std::all_of(name.begin() + 4, name.begin() + 8, [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); }) &&
           name.substr(name.size() - TEMPORARY_EXTENSION.size()) == TEMPORARY_EXTENSION;
}

std::unique_ptr<ImageDrive> ImageDrive::open(const std::string& image_path, Options options, std::string& error)
{
    std::unique_ptr<ImageDrive> drive(new ImageDrive);
    drive->image_path_ = image_path;
    drive->force_ = options.force;
    drive->programs_in_tree_copy_ = options.programs_in_tree_copy;
    struct stat info {};
    if (::stat(image_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "the image " + image_path + " is not a regular file";
        return nullptr;
    }
    // Owner write permission counts for root too, as for a folder drive's files.
    drive->host_writable_ = access(image_path.c_str(), W_OK) == 0 && (info.st_mode & S_IWUSR) != 0;
    drive->writable_ = !options.read_only && drive->host_writable_;
    Fd fd;
    if (drive->writable_) {
        if (options.share_held_lock) drive->lock_ = shared_image_lock(info);
        if (!drive->lock_) {
            std::optional<ImageLock> taken = lock_image(image_path, options.force, error);
            if (!taken) return nullptr;
            drive->lock_ = share_image_lock(std::move(*taken));
        }
        // The very file that holds the lock, not the path opened again: the
        // path may name another file by now.
        fd = Fd(fcntl(drive->lock_->fd.get(), F_DUPFD_CLOEXEC, 0));
    } else {
        fd = Fd(::open(image_path.c_str(), O_RDONLY | O_CLOEXEC));
        // Reading an image an emulator is writing shows a changing file system.
        if (fd.valid() && !options.force && !options.read_only && held_by_another(fd.get(), image_path, error))
            return nullptr;
    }
    if (!fd.valid()) {
        error = "cannot open the image " + image_path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!drive->use_descriptor(std::move(fd), options.partition, error)) return nullptr;
    return drive;
}

bool ImageDrive::use_descriptor(Fd fd, int partition, std::string& error)
{
    tools_.reset();
    fd_ = std::move(fd);
    volume_.reset(); // read through the descriptor before, if any
    volume_stale_ = true;
    struct stat info {};
    if (fstat(fd_.get(), &info) != 0) {
        error = "cannot read the image " + image_path_ + ": " + std::strerror(errno);
        return false;
    }
    const std::optional<VolumeLocation> location = locate_fat_volume(fd_.get(), partition, error);
    if (!location) {
        error = image_path_ + ": " + error;
        return false;
    }
    location_ = *location;
    if (!FatVolume::open(fd_.get(), location->offset, error)) {
        error = image_path_ + ": " + error;
        return false;
    }
    tools_ = Mtools::create(image_path_, location->offset, error, fd_.get());
    if (!tools_) return false;
    image_id_ = (1ull << 63) | ((static_cast<uint64_t>(info.st_dev) << 40) ^ static_cast<uint64_t>(info.st_ino));
    return true;
}

namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

} // namespace

const FatVolume* ImageDrive::snapshot(DosError& error) const
{
    error = DosError::none;
    struct stat now {};
    if (fstat(fd_.get(), &now) != 0) {
        error = DosError::io_error;
        return nullptr;
    }
    // Kept only while no change can have escaped notice: none made here
    // (forget_volume), no child of this process ended (it may have run
    // mtools on the image), and the file's times and size are as they were,
    // and were already settled when read.
    const bool unchanged = volume_ && !volume_stale_ && volume_children_ == detail::children_ended() &&
                           now.st_ino == volume_stamp_.st_ino && now.st_size == volume_stamp_.st_size &&
                           same_time(now.st_mtim, volume_stamp_.st_mtim) && same_time(now.st_ctim, volume_stamp_.st_ctim);
    if (unchanged) return &*volume_;
    volume_.reset();
    volume_children_ = detail::children_ended();
    std::string message;
    volume_ = FatVolume::open(fd_.get(), location_.offset, message);
    if (!volume_) {
        error = DosError::io_error;
        volume_stale_ = true;
        return nullptr;
    }
    volume_stamp_ = now;
    volume_stale_ = !times_settled(fd_.get(), now);
    return &*volume_;
}

DosError ImageDrive::drop_entry(const FatVolume& volume, const FatEntry& entry) const
{
    forget_volume();
    // The volume kept here is this drive's own: its FAT blocks follow the change.
    return remove_entry(fd_.get(), const_cast<FatVolume&>(volume), entry);
}

DosError ImageDrive::rename_in_place(const FatEntry& entry, std::string_view new_name) const
{
    forget_volume();
    return rename_entry(fd_.get(), entry, new_name);
}

bool ImageDrive::write_entry(uint64_t offset, const RawEntry& entry) const
{
    forget_volume();
    return write_raw_entry(fd_.get(), offset, entry);
}

DosError ImageDrive::walk(const FatVolume& volume, const std::vector<std::string>& components,
                          std::vector<FatEntry>& entries) const
{
    entries.clear();
    uint32_t folder = 0;
    for (std::size_t i = 0; i < components.size(); ++i) {
        std::string message;
        if (!volume.listing(folder, message)) return DosError::io_error;
        const FatEntry* match = volume.entry_named(folder, components[i], message);
        const bool last = i + 1 == components.size();
        if (match == nullptr) return last ? DosError::file_not_found : DosError::path_not_found;
        if (!last && !match->is_directory()) return DosError::path_not_found;
        entries.push_back(*match);
        folder = match->first_cluster;
    }
    return DosError::none;
}

DosError ImageDrive::check_writable() const { return writable_ ? DosError::none : DosError::access_denied; }

MtoolsResult ImageDrive::run(std::string_view program, const std::vector<std::string>& arguments) const
{
    forget_volume(); // every program run here changes the image
    return tools_->run(program, arguments);
}

DosError ImageDrive::change(const FatVolume& volume, uint32_t folder_cluster, uint64_t new_clusters,
                            std::string_view program, const std::vector<std::string>& arguments) const
{
    ChangeReserve reserve;
    if (const DosError error = reserve.take(fd_.get(), volume, folder_cluster, new_clusters); error != DosError::none)
        return error;
    const MtoolsResult result = run(program, arguments);
    if (!result.ok()) {
        reserve.put_back();
        return failure(result);
    }
    return fdatasync(fd_.get()) == 0 ? DosError::none : DosError::io_error;
}

void ImageDrive::step(int number)
{
    if (step_hook_) step_hook_(number);
}

DosError ImageDrive::stat(const DosPath& path, FileInfo& info)
{
    DosError error = DosError::none;
    const FatVolume* volume = snapshot(error);
    if (!volume) return error;
    std::vector<FatEntry> entries;
    if ((error = walk(*volume, path.components, entries)) != DosError::none) return error;
    if (entries.empty()) {
        info = FileInfo{};
        info.directory = true;
        return DosError::none;
    }
    info = info_of(entries.back());
    return DosError::none;
}

DosError ImageDrive::list(const DosPath& dir, std::string_view pattern, std::vector<FileInfo>& result)
{
    result.clear();
    DosError error = DosError::none;
    const FatVolume* volume = snapshot(error);
    if (!volume) return error;
    std::vector<FatEntry> entries;
    error = walk(*volume, dir.components, entries);
    if (error == DosError::file_not_found) return DosError::path_not_found;
    if (error != DosError::none) return error;
    if (!entries.empty() && !entries.back().is_directory()) return DosError::path_not_found;
    std::string message;
    const std::vector<FatEntry>* listing = volume->listing(entries.empty() ? 0 : entries.back().first_cluster, message);
    if (!listing) return DosError::io_error;
    for (const FatEntry& entry : *listing) {
        if (is_own_temporary(entry)) continue; // a replace's own, never a user's file
        // A stored name DOS could not spell ("A/../X", a control byte) is no
        // name at all here: passed on, it would be a host path to whoever
        // copies the folder out.
        if (const auto canonical = canonical_name(entry.name); !canonical || !same_ignoring_case(*canonical, entry.name)) continue;
        if (wildcard_match(pattern, entry.name)) result.push_back(info_of(entry));
    }
    std::sort(result.begin(), result.end(), [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
    return DosError::none;
}

DosError ImageDrive::open(const DosPath& path, OpenMode mode, std::unique_ptr<File>& file)
{
    file.reset();
    if (path.is_root()) return DosError::access_denied;
    DosError error = DosError::none;
    const FatVolume* volume = snapshot(error);
    if (!volume) return error;
    std::vector<FatEntry> entries;
    error = walk(*volume, path.components, entries);
    if (mode == OpenMode::read) {
        if (error != DosError::none) return error;
        if (entries.back().is_directory()) return DosError::access_denied;
        std::string bytes;
        if (!volume->read_file(entries.back(), bytes)) return DosError::io_error;
        file = std::make_unique<ImageReadFile>(std::move(bytes));
        return DosError::none;
    }
    if (error != DosError::none && error != DosError::file_not_found) return error;
    if (is_device_name(path.name())) return DosError::access_denied;
    if ((error = check_writable()) != DosError::none) return error;
    if (!entries.empty() && entries.size() == path.components.size()) {
        const FatEntry& existing = entries.back();
        if (existing.is_directory() || (existing.attributes & FAT_READ_ONLY) != 0) return DosError::access_denied;
    }
    const std::string host_file = tools_->private_dir() + "/upload-" + std::to_string(++upload_counter_);
    Fd fd(::open(host_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) return DosError::io_error;
    if (mode == OpenMode::create && entries.size() < path.components.size()) {
        // The name is there at once, empty, as a created file is.
        if ((error = replace_file(path, host_file)) != DosError::none) {
            ::unlink(host_file.c_str());
            return error;
        }
    }
    file = std::make_unique<ImageWriteFile>(*this, path, host_file, std::move(fd));
    return DosError::none;
}

void ImageDrive::remove_stale_temporaries(const FatVolume& volume, const FatEntry& folder)
{
    std::string message;
    const std::vector<FatEntry>* listing = volume.listing(folder.first_cluster, message);
    if (!listing) return;
    for (const FatEntry& entry : *listing) {
        // Left by a run that was killed: this drive holds the image's lock, so no one else's.
        if (is_own_temporary(entry)) drop_entry(volume, entry);
    }
}

DosError ImageDrive::replace_file(const DosPath& path, const std::string& host_file)
{
    const HeldSignals held;
    if (path.is_root()) return DosError::access_denied;
    DosError error = check_writable();
    if (error != DosError::none) return error;
    const FatVolume* volume = snapshot(error);
    if (!volume) return error;

    std::vector<FatEntry> entries;
    error = walk(*volume, path.components, entries);
    if (error != DosError::none && error != DosError::file_not_found) return error;
    const bool exists = entries.size() == path.components.size();
    if (exists && (entries.back().is_directory() || (entries.back().attributes & FAT_READ_ONLY) != 0))
        return DosError::access_denied;
    std::vector<FatEntry> folder(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(path.components.size() - 1));
    const std::string folder_path = mtools_path(folder);
    FatEntry folder_entry;
    if (!folder.empty()) folder_entry = folder.back();
    remove_stale_temporaries(*volume, folder_entry);

    // Room for the new file beside the old one, as a folder drive's temporary file needs.
    struct stat host {};
    if (::stat(host_file.c_str(), &host) != 0) return DosError::io_error;
    if ((volume = snapshot(error)); !volume) return error;
    const uint64_t needed = (static_cast<uint64_t>(host.st_size) + volume->cluster_bytes() - 1) / volume->cluster_bytes();
    if (!volume->has_free_clusters(needed)) return DosError::disk_full;

    // 1. The new bytes under a fresh temporary name; the old file is not touched.
    std::string message;
    const std::vector<FatEntry>* listing = volume->listing(folder_entry.first_cluster, message);
    if (!listing) return DosError::io_error;
    std::string temporary;
    for (unsigned n = 0; n < 0x10000 && temporary.empty(); ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%.*s%04X%.*s", static_cast<int>(TEMPORARY_PREFIX.size()), TEMPORARY_PREFIX.data(),
                      (static_cast<unsigned>(getpid()) + n) & 0xFFFF, static_cast<int>(TEMPORARY_EXTENSION.size()),
                      TEMPORARY_EXTENSION.data());
        if (std::none_of(listing->begin(), listing->end(), [&](const FatEntry& e) {
                return same_ignoring_case(e.name, name) || long_name_spells(e, name);
            }))
            temporary = name;
    }
    // mtools reaches the folder by its path: a long name elsewhere must not spell it.
    if (temporary.empty() || !mtools_reaches(*volume, folder, temporary)) return DosError::access_denied;
    const std::string temporary_path = folder_path + (folder.empty() ? "" : "/") + temporary;
    if (!mark_host_file(host_file, temporary)) return DosError::io_error;
    ChangeReserve reserve;
    if ((error = reserve.take(fd_.get(), *volume, folder_entry.first_cluster, needed + 1)) != DosError::none) return error;
    const MtoolsResult copied = run("mcopy", {"-m", "-D", "s", host_file, temporary_path});
    if (!copied.ok()) reserve.put_back(); // the temporary's entry and clusters go with it
    std::vector<std::string> temporary_components(path.components.begin(), path.components.end() - 1);
    temporary_components.push_back(temporary);
    auto drop_temporary = [&] {
        DosError ignored = DosError::none;
        const FatVolume* now = snapshot(ignored);
        std::vector<FatEntry> found;
        if (now && walk(*now, temporary_components, found) == DosError::none) drop_entry(*now, found.back());
    };
    if (!copied.ok()) {
        drop_temporary();
        return copied.started ? failure(copied) : DosError::io_error;
    }
    if (fdatasync(fd_.get()) != 0) {
        drop_temporary();
        return DosError::io_error;
    }
    step(1);

    if ((volume = snapshot(error)); !volume) return error;
    std::vector<FatEntry> temporary_entries;
    std::vector<FatEntry> target_entries;
    if (walk(*volume, temporary_components, temporary_entries) != DosError::none ||
        temporary_entries.back().size != static_cast<uint64_t>(host.st_size)) {
        drop_temporary();
        return DosError::io_error;
    }
    const FatEntry& fresh = temporary_entries.back();
    RawEntry fresh_raw{};
    if (!read_raw_entry(fd_.get(), fresh.offset, fresh_raw)) return DosError::io_error;

    if (!exists) {
        // A new name: the temporary entry takes it in one 32-byte write.
        RawEntry named = fresh_raw;
        stored_bytes(path.name(), named.data());
        stamp_now(named);
        if (!write_entry(fresh.offset, named) || fdatasync(fd_.get()) != 0) return DosError::io_error;
        step(3);
        return DosError::none;
    }

    const FatEntry& target = entries.back();
    RawEntry target_raw{};
    if (!read_raw_entry(fd_.get(), target.offset, target_raw)) return DosError::io_error;

    // 2. Hide the temporary entry: its clusters are now lost, the old file whole.
    RawEntry hidden = fresh_raw;
    hidden[0] = DELETED;
    if (!write_entry(fresh.offset, hidden) || fdatasync(fd_.get()) != 0) return DosError::io_error;
    step(2);

    // 3. The name takes the new clusters, size and time in one write; the old
    // file's clusters are now the lost ones. Name, case bits and any long name
    // of another system stay as they were.
    RawEntry renewed = target_raw;
    std::copy(fresh_raw.begin() + DATA_FIELDS, fresh_raw.end(), renewed.begin() + DATA_FIELDS);
    stamp_now(renewed);
    renewed[11] = static_cast<uint8_t>(renewed[11] | FAT_ARCHIVE);
    if (!write_entry(target.offset, renewed) || fdatasync(fd_.get()) != 0) return DosError::io_error;
    step(3);

    // A chain that loops or leaves the volume (made by another system, or by
    // hand) is not given to mtools to free: it would follow it into the FAT's
    // own first entries. Its clusters stay lost, for fsck.fat to reclaim.
    if (target.first_cluster != 0 && volume->chain(target.first_cluster).empty()) return DosError::none;

    // 4. The temporary entry comes back holding the old clusters, so that
    // mtools can free them the ordinary way.
    RawEntry holder = fresh_raw;
    std::copy(target_raw.begin() + DATA_FIELDS, target_raw.end(), holder.begin() + DATA_FIELDS);
    std::copy(fresh_raw.begin() + 22, fresh_raw.begin() + 26, holder.begin() + 22); // the mark stays
    if (!write_entry(fresh.offset, holder) || fdatasync(fd_.get()) != 0) return DosError::io_error;
    step(4);

    // 5. Free them. The FAT has not changed since the snapshot.
    FatEntry old_clusters = fresh;
    old_clusters.first_cluster = target.first_cluster;
    old_clusters.long_name_slots.clear();
    if (drop_entry(*volume, old_clusters) != DosError::none) return DosError::io_error;
    step(5);
    return DosError::none;
}

DosError ImageDrive::remove(const DosPath& path)
{
    const HeldSignals held;
    if (path.is_root()) return DosError::access_denied;
    DosError error = DosError::none;
    const FatVolume* volume = snapshot(error);
    if (!volume) return error;
    std::vector<FatEntry> entries;
    if ((error = walk(*volume, path.components, entries)) != DosError::none) return error;
    const FatEntry& entry = entries.back();
    if (entry.is_directory() || (entry.attributes & FAT_READ_ONLY) != 0) return DosError::access_denied;
    if ((error = check_writable()) != DosError::none) return error;
    // A broken chain is not freed (see replace_file): a damaged disk's error.
    return drop_entry(*volume, entry);
}

DosError ImageDrive::rename(const DosPath& from, const DosPath& to)
{
    const HeldSignals held;
    if (from.is_root() || to.is_root()) return DosError::access_denied;
    DosError error = DosError::none;
    const FatVolume* volume = snapshot(error);
    if (!volume) return error;
    std::vector<FatEntry> source;
    if ((error = walk(*volume, from.components, source)) != DosError::none) return error;
    std::vector<FatEntry> target;
    error = walk(*volume, to.components, target);
    if (error == DosError::none) return DosError::exists;
    if (error != DosError::file_not_found) return error;
    if (is_device_name(to.name())) return DosError::access_denied;
    // A folder never moves into itself or below itself.
    if (source.back().is_directory()) {
        for (const FatEntry& on_the_way : target)
            if (on_the_way.offset == source.back().offset) return DosError::access_denied;
    }
    if ((error = check_writable()) != DosError::none) return error;
    const bool same_folder = std::equal(from.components.begin(), from.components.end() - 1, to.components.begin(),
                                        to.components.end() - 1, same_ignoring_case);
    if (same_folder) return rename_in_place(source.back(), to.name());
    // Into another folder mtools moves it, when its paths reach these very entries.
    if (!mtools_reaches(*volume, source) || !mtools_reaches(*volume, target, to.name())) return DosError::access_denied;
    std::string destination = mtools_path(target) + (target.empty() ? "" : "/") + mtools_name(to.name());
    return change(*volume, target.empty() ? 0 : target.back().first_cluster, 1, "mmove",
                  {"-D", "s", mtools_path(source), destination});
}

DosError ImageDrive::make_dir(const DosPath& path)
{
    const HeldSignals held;
    if (path.is_root()) return DosError::exists;
    DosError error = DosError::none;
    const FatVolume* volume = snapshot(error);
    if (!volume) return error;
    std::vector<FatEntry> entries;
    error = walk(*volume, path.components, entries);
    if (error == DosError::none) return DosError::exists;
    if (error != DosError::file_not_found) return error;
    if (is_device_name(path.name())) return DosError::access_denied;
    if ((error = check_writable()) != DosError::none) return error;
    if (!mtools_reaches(*volume, entries, path.name())) return DosError::access_denied;
    return change(*volume, entries.empty() ? 0 : entries.back().first_cluster, 2, "mmd", {"-D", "s", mtools_path(entries) + (entries.empty() ? "" : "/") + mtools_name(path.name())});
}

DosError ImageDrive::remove_dir(const DosPath& path)
{
    const HeldSignals held;
    if (path.is_root()) return DosError::access_denied;
    DosError error = DosError::none;
    const FatVolume* volume = snapshot(error);
    if (!volume) return error;
    std::vector<FatEntry> entries;
    if ((error = walk(*volume, path.components, entries)) != DosError::none) return error;
    if (!entries.back().is_directory()) return DosError::path_not_found;
    std::string message;
    int long_names = 0;
    const std::vector<FatEntry>* listing = volume->listing(entries.back().first_cluster, message, &long_names);
    if (!listing) return DosError::io_error;
    if (!listing->empty()) return DosError::access_denied;
    if ((error = check_writable()) != DosError::none) return error;
    return drop_entry(*volume, entries.back());
}

std::vector<std::string> ImageDrive::remove_own_leftovers()
{
    const HeldSignals held;
    std::vector<std::string> removed;
    DosError error = DosError::none;
    const FatVolume* volume = snapshot(error);
    // A disk whose folders loop is not walked: its damage is told where it matters.
    if (!writable_ || !volume || dos::tree_damage(*volume)) return removed;
    std::vector<std::pair<uint32_t, std::string>> folders{{0, ""}};
    while (!folders.empty()) {
        const auto [cluster, path] = folders.back();
        folders.pop_back();
        std::string message;
        const std::optional<std::vector<FatEntry>> listing = volume->directory(cluster, message);
        if (!listing) continue;
        for (const FatEntry& entry : *listing) {
            const std::string name = path.empty() ? entry.name : path + "\\" + entry.name;
            if (entry.is_directory() && entry.first_cluster != 0) folders.emplace_back(entry.first_cluster, name);
            if (is_own_temporary(entry) && drop_entry(*volume, entry) == DosError::none) removed.push_back(name);
        }
    }
    return removed;
}

std::optional<std::string> ImageDrive::tree_damage() const
{
    DosError error = DosError::none;
    const FatVolume* volume = snapshot(error);
    if (!volume) return "the volume cannot be read";
    return dos::tree_damage(*volume);
}

DosError ImageDrive::free_space(DiskSpace& space)
{
    DosError error = DosError::none;
    const FatVolume* volume = snapshot(error);
    if (!volume) return error;
    space.total_bytes = static_cast<uint64_t>(volume->total_clusters()) * volume->cluster_bytes();
    // Opened only to look (the interpreter between commands), the space is
    // still there for the writer that claims the image.
    space.free_bytes = host_writable_ ? static_cast<uint64_t>(volume->free_clusters()) * volume->cluster_bytes() : 0;
    return DosError::none;
}

DosError ImageDrive::volume(VolumeInfo& info)
{
    DosError error = DosError::none;
    const FatVolume* volume = snapshot(error);
    if (!volume) return error;
    info.label = volume->label();
    info.serial = volume->serial();
    return DosError::none;
}

DosError ImageDrive::identity(const DosPath& path, FileId& id)
{
    DosError error = DosError::none;
    const FatVolume* volume = snapshot(error);
    if (!volume) return error;
    std::vector<FatEntry> entries;
    if ((error = walk(*volume, path.components, entries)) != DosError::none) return error;
    id.device = image_id_;
    id.node = entries.empty() ? location_.offset : entries.back().offset;
    return DosError::none;
}

DosError ImageDrive::program(const DosPath& path, Fd& executable)
{
    std::unique_ptr<File> file;
    DosError error = open(path, OpenMode::read, file);
    if (error != DosError::none) return error;
    // A host copy the kernel can execute, unlinked once open.
    const std::string host_file = tools_->private_dir() + "/program-" + std::to_string(++upload_counter_);
    {
        Fd out(::open(host_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
        if (!out.valid()) return DosError::io_error;
        char buffer[65536];
        long got = 0;
        while ((got = file->read(buffer, sizeof buffer)) > 0) {
            if (!write_all(out.get(), buffer, static_cast<std::size_t>(got))) {
                ::unlink(host_file.c_str());
                return DosError::disk_full;
            }
        }
        if (out.close_now() != 0) {
            ::unlink(host_file.c_str());
            return DosError::io_error;
        }
    }
    executable = Fd(::open(host_file.c_str(), O_RDONLY | O_CLOEXEC));
    ::unlink(host_file.c_str());
    return executable.valid() ? DosError::none : DosError::io_error;
}

} // namespace dos
