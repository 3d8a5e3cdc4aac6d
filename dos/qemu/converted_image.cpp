#include "dos/qemu/converted_image.hpp"

#include "dos/image/mtools.hpp"
#include "dos/process/descriptor_path.hpp"
#include "dos/process/drive_change.hpp"
#include "dos/process/private_folder.hpp"
#include "dos/process/same_file.hpp"
#include "dos/process/held_signals.hpp"
#include "dos/process/sparse_copy.hpp"
#include "dos/qemu/qemu_json.hpp"
#include "dos/qemu/qemu_tool.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace dos {

// Needed rounds up and free rounds down, so a shortfall never reads as two
// equal figures.
std::string room_figures(uint64_t needed, uint64_t free)
{
    return std::to_string((needed + (1 << 20) - 1) >> 20) + " MiB needed, " + std::to_string(free >> 20) + " MiB free";
}

namespace {

constexpr std::string_view NEW_MARK = ".qb734-";
constexpr std::string_view NEW_END = ".new";
constexpr std::string_view KEPT_END = ".changed";

std::atomic<bool>& images_not_renewed()
{
    static std::atomic<bool> any{false};
    return any;
}

// The image's name as the names made beside it carry it: whole, or, where
// the decoration would pass the longest name a folder takes, its first
// bytes and a tilde.
std::string name_stem(const std::string& name)
{
    // ".", the mark, a pid of up to 10 digits and the longer ending.
    constexpr std::size_t DECORATION = 1 + NEW_MARK.size() + 10 + KEPT_END.size();
    constexpr std::size_t LONGEST = NAME_MAX - DECORATION;
    if (name.size() <= LONGEST) return name;
    // Never inside a character of a UTF-8 name.
    std::size_t cut = LONGEST - 1;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut) + "~";
}


// The bytes of data the image holds (its raw copy needs no more), from
// qemu-img map: zeros and unallocated stretches are holes in the copy.
std::optional<uint64_t> data_bytes(const std::string& image, const std::vector<int>& fds, std::string& error)
{
    const QemuRun run = run_qemu_tool("qemu-img", {"map", "-U", "--output=json", image}, fds);
    const std::optional<qemu_json::Json> map = run.ok() ? qemu_json::parse(run.out) : std::nullopt;
    if (!map || !map->is_array()) {
        error = run.ok() ? "qemu-img gave no map of it" : run.reason();
        return std::nullopt;
    }
    uint64_t total = 0;
    for (const qemu_json::Json& extent : *map)
        if (qemu_json::true_at(extent, "data") && !qemu_json::true_at(extent, "zero"))
            total += qemu_json::count_at(extent, "length");
    return total;
}

std::optional<uint64_t> free_bytes(int fd)
{
    struct statvfs fs {};
    if (fstatvfs(fd, &fs) != 0) return std::nullopt;
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// A byte copy that keeps the holes: only the stretches with data are copied.
// Removes the new images that runs killed outright left beside this one.
void sweep_stale_new_images(int folder, const std::string& name)
{
    const int listing_fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) return;
    DIR* listing = fdopendir(listing_fd);
    if (!listing) {
        close(listing_fd);
        return;
    }
    const std::string prefix = "." + name_stem(name) + std::string(NEW_MARK);
    while (const dirent* entry = readdir(listing)) {
        const std::string_view entry_name = entry->d_name;
        if (!entry_name.starts_with(prefix) || !entry_name.ends_with(NEW_END)) continue;
        const std::string digits(entry_name.substr(prefix.size(), entry_name.size() - prefix.size() - NEW_END.size()));
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t maker = static_cast<pid_t>(std::stol(digits));
        if (maker == getpid() || kill(maker, 0) == 0 || errno != ESRCH) continue;
        struct stat info {};
        if (fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == geteuid())
            unlinkat(folder, entry->d_name, 0);
    }
    closedir(listing);
}

// The raw copy's modification time is set far in the past after each
// conversion or renewal, so that any write to it at all shows.
bool mark_unchanged(const std::string& raw)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
    return utimensat(AT_FDCWD, raw.c_str(), times, 0) == 0;
}

} // namespace

bool an_image_was_not_renewed() { return images_not_renewed().load(); }

std::string kept_image_name(const std::string& name, long pid)
{
    return name_stem(name) + std::string(NEW_MARK) + std::to_string(pid) + std::string(KEPT_END);
}

std::string new_image_name(const std::string& name, long pid)
{
    return "." + name_stem(name) + std::string(NEW_MARK) + std::to_string(pid) + std::string(NEW_END);
}

std::unique_ptr<ConvertedImage> ConvertedImage::open(const std::string& image_path, Options options, std::string& error)
{
    namespace fs = std::filesystem;
    std::unique_ptr<ConvertedImage> image(new ConvertedImage);
    image->image_path_ = image_path;
    std::error_code ec;
    // A link is followed once, here: the real file and its folder are what
    // is opened, locked and renewed, and the link stays a link.
    const fs::path absolute = fs::canonical(image_path, ec);
    const std::string real_path = absolute.string();
    image->name_ = absolute.filename().string();
    image->folder_path_ = absolute.parent_path().string();
    struct stat info {};
    if (ec || ::stat(real_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || image->name_.empty()) {
        error = "the image " + image_path + " is not a regular file";
        return nullptr;
    }
    image->folder_ = Fd(::open(image->folder_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!image->folder_.valid()) {
        error = "cannot open the folder of the image " + image_path + ": " + std::strerror(errno);
        return nullptr;
    }
    // Owner write permission counts for root too, as for a raw image.
    image->host_writable_ = access(real_path.c_str(), W_OK) == 0 && (info.st_mode & S_IWUSR) != 0;
    image->writable_ = !options.read_only && image->host_writable_;
    image->force_ = options.force;
    if (shared_image_lock(info)) {
        // Two raw copies of one image would each renew it from their own.
        error = "the image " + image_path + " is a drive already; two partitions of an image in this format cannot be "
                "two drives at once";
        return nullptr;
    }
    if (image->writable_) {
        std::optional<ImageLock> lock = lock_image(real_path, options.force, error);
        if (!lock) return nullptr;
        image->lock_ = share_image_lock(std::move(*lock));
        image->image_ = Fd(fcntl(image->lock_->fd.get(), F_DUPFD_CLOEXEC, 0));
    } else {
        image->image_ = Fd(::open(real_path.c_str(), O_RDONLY | O_CLOEXEC));
        // Only looked at (a standalone interpreter): a command that would
        // change it waits for the lock instead.
        if (image->image_.valid() && !options.force && !options.read_only &&
            held_by_another(image->image_.get(), image_path, error))
            return nullptr;
    }
    struct stat opened {};
    struct stat named {};
    if (!image->image_.valid() || fstat(image->image_.get(), &opened) != 0 ||
        fstatat(image->folder_.get(), image->name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(opened, named)) {
        error = "cannot open the image " + image_path + (image->image_.valid() ? ": it was moved meanwhile" : "");
        return nullptr;
    }
    if (!find_qemu_tool("qemu-img")) {
        error = "the image " + image_path + " is not a raw disk; reading other formats needs QEMU's tools: install the package " +
                std::string(QEMU_PACKAGE);
        return nullptr;
    }
    const int fd = image->image_.get();
    // A relative backing name is found as QEMU finds it: beside the name the
    // image was given by (a link's own folder, not its target's).
    std::error_code unknown;
    const std::string named_folder = fs::absolute(image_path, unknown).parent_path().string();
    const std::optional<ImageFormat> format = describe_image(
        fd, image_path, !options.backing_folder.empty() ? options.backing_folder : unknown ? image->folder_path_ : named_folder,
        error);
    if (!format) return nullptr;
    if (!format->refusal.empty()) {
        error = "the image " + image_path + " " + format->refusal;
        return nullptr;
    }
    image->format_ = *format;
    std::optional<BackingChain> chain = open_backing_chain(image->format_, fd, error);
    if (!chain) {
        error = "the image " + image_path + " " + error;
        return nullptr;
    }
    image->backing_ = std::move(*chain);
    if (image->host_writable_ && geteuid() != 0 && opened.st_uid != geteuid()) {
        error = "the image " + image_path + " belongs to another user; qb734 could not give the renewed image its owner";
        return nullptr;
    }
    // Those of dead runs only: a running one's new image carries its live pid.
    if (image->host_writable_) sweep_stale_new_images(image->folder_.get(), image->name_);

    // Room: for the raw copy now, and for the new image beside the old one
    // at the end (at most a copy of the old one and every byte written anew).
    const std::optional<uint64_t> data = data_bytes(image->qemu_name(fd), image->inherited(fd), error);
    if (!data) {
        error = "the image " + image_path + " cannot be read: " + error;
        return nullptr;
    }
    const std::optional<std::string> private_dir = make_private_folder("qemu");
    if (!private_dir) {
        error = std::string("cannot make a private folder for the raw copy: ") + std::strerror(errno);
        return nullptr;
    }
    image->private_dir_ = *private_dir;
    note_private_folder(image->private_dir_);
    image->raw_path_ = image->private_dir_ + "/disk.raw";
    {
        Fd private_fd(::open(image->private_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // The raw copy, and the new image read back into a second one at the end.
        const uint64_t needed = 2 * *data;
        const std::optional<uint64_t> room = free_bytes(private_fd.get());
        if (room && *room < needed) {
            error = "too little room in " + fs::path(image->private_dir_).parent_path().string() + " for the raw copy of " +
                    image_path + ": " + room_figures(needed, *room);
            return nullptr;
        }
    }
    if (image->host_writable_) {
        const uint64_t needed = static_cast<uint64_t>(opened.st_blocks) * 512 + *data;
        const std::optional<uint64_t> room = free_bytes(image->folder_.get());
        if (room && *room < needed) {
            error = "too little room in " + image->folder_path_ + " for the new image beside " + image_path + ": " +
                    room_figures(needed, *room);
            return nullptr;
        }
    }
    if (!image->convert(error)) return nullptr;
    return image;
}

bool ConvertedImage::convert(std::string& error)
{
    const int fd = image_.get();
    const std::string fresh = private_dir_ + "/fresh.raw";
    unlink(fresh.c_str());
    const QemuRun converted =
        run_qemu_tool("qemu-img", {"convert", "-U", "-q", qemu_name(fd), "-O", "raw", fresh}, inherited(fd));
    if (!converted.ok()) {
        error = "the image " + image_path_ + " could not be converted to a raw copy: " + converted.reason();
        return false;
    }
    if (!mark_unchanged(fresh) || rename(fresh.c_str(), raw_path_.c_str()) != 0) {
        error = std::string("cannot keep the raw copy: ") + std::strerror(errno);
        return false;
    }
    const Fd raw(::open(raw_path_.c_str(), O_RDONLY | O_CLOEXEC));
    std::optional<BlockMap> map = raw.valid() ? map_blocks(raw.get()) : std::nullopt;
    if (!map) {
        error = std::string("cannot read the raw copy: ") + std::strerror(errno);
        return false;
    }
    raw_map_ = std::move(*map);
    return true;
}

bool ConvertedImage::take_lock(bool& in_use, std::string& error)
{
    in_use = false;
    if (writable_ || !host_writable_) return true;
    Fd same(::open(inherited_name(image_.get()).c_str(), O_RDWR | O_CLOEXEC));
    if (!same.valid()) {
        error = "cannot open the image " + image_path_ + " for writing: " + std::strerror(errno);
        return false;
    }
    std::optional<ImageLock> lock = lock_open_image(std::move(same), image_path_, force_, error);
    if (!lock) {
        in_use = true;
        return false;
    }
    lock_ = share_image_lock(std::move(*lock));
    image_ = Fd(fcntl(lock_->fd.get(), F_DUPFD_CLOEXEC, 0));
    writable_ = true;
    if (!convert(error)) {
        drop_lock();
        return false;
    }
    return true;
}

void ConvertedImage::drop_lock()
{
    if (!lock_) return;
    Fd same(::open(inherited_name(image_.get()).c_str(), O_RDONLY | O_CLOEXEC));
    if (same.valid()) image_ = std::move(same);
    lock_.reset();
    writable_ = false;
}

ConvertedImage::~ConvertedImage()
{
    if (private_dir_.empty()) return;
    forget_private_folder(private_dir_);
    std::error_code ignored;
    std::filesystem::remove_all(private_dir_, ignored);
}

std::string ConvertedImage::qemu_name(int file) const
{
    return chained_image_name(format_.format, inherited_name(file), backing_);
}

std::vector<int> ConvertedImage::inherited(int file) const
{
    std::vector<int> fds = chain_descriptors(backing_);
    fds.push_back(file);
    return fds;
}

std::vector<std::string> ConvertedImage::backing_files() const
{
    std::vector<std::string> paths;
    for (const BackingFile& backing : backing_) paths.push_back(backing.path);
    return paths;
}

std::string ConvertedImage::path_now() const { return path_of_descriptor(image_.get()); }

bool ConvertedImage::changed() const
{
    struct stat info {};
    return ::stat(raw_path_.c_str(), &info) != 0 || info.st_mtim.tv_sec != 1 || info.st_mtim.tv_nsec != 0;
}

void ConvertedImage::step(int number) const
{
    if (step_hook_) step_hook_(number);
}

bool ConvertedImage::write_back(std::string& error, bool& written)
{
    written = false;
    if (!writable_ || !changed()) return true;
    // The signals that would end the program wait while the image is
    // renewed: it then ends with the old image or the new one in place and
    // no half-made file beside it.
    const HeldSignals held;
    const bool renewed = renew(error);
    if (!renewed) {
        failure_ = error;
        images_not_renewed().store(true);
    }
    written = renewed;
    // Before a signal held meanwhile is let through: its account tells of the image as it is now.
    tell_drive_change();
    return renewed;
}

bool ConvertedImage::renew(std::string& error)
{
    const std::string new_name = new_image_name(name_, getpid());
    // QEMU's tools reach the new image through its descriptor held here,
    // never by a name, which may lead elsewhere once the folder is moved or
    // another link is put in its place.
    const std::string shown_path = folder_path_ + "/" + new_name;
    const std::string fail = "the image " + image_path_ + " was not changed: ";
    struct stat original {};
    if (fstat(image_.get(), &original) != 0) {
        error = fail + std::strerror(errno);
        return false;
    }
    unlinkat(folder_.get(), new_name.c_str(), 0);
    Fd out(openat(folder_.get(), new_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    bool keep_new = false;
    struct Cleanup {
        int folder;
        const std::string& name;
        bool& keep;
        ~Cleanup()
        {
            if (!keep) unlinkat(folder, name.c_str(), 0);
        }
    } cleanup{folder_.get(), new_name, keep_new};
    if (!out.valid() || !copy_sparse(image_.get(), out.get(), original.st_size)) {
        error = fail + "its copy could not be made in " + folder_path_ + ": " + std::strerror(errno);
        return false;
    }
    step(1);

    std::string why;
    bool quick = write_changed_blocks(out.get(), why);
    if (!quick && !write_differences(out.get(), error)) {
        error = fail + error;
        return false;
    }
    step(2);

    const auto verified = [&] {
        if (fsync(out.get()) != 0) {
            error = fail + "the new image could not be written: " + std::strerror(errno);
            return false;
        }
        // 63: the format has no check of its own (VHD).
        const QemuRun checked =
            run_qemu_tool("qemu-img", {"check", "-q", qemu_name(out.get())}, inherited(out.get()), OnSignal::finish);
        if (!checked.started || (checked.status != 0 && checked.status != 63)) {
            error = fail + "the new image did not pass qemu-img check: " + checked.reason();
            return false;
        }
        // Read back through QEMU as a second raw copy, compared byte for byte.
        const std::string read_back = private_dir_ + "/check.raw";
        unlink(read_back.c_str());
        const QemuRun converted =
            run_qemu_tool("qemu-img", {"convert", "-q", qemu_name(out.get()), "-O", "raw", read_back},
                          inherited(out.get()), OnSignal::finish);
        const Fd back(::open(read_back.c_str(), O_RDONLY | O_CLOEXEC));
        const Fd raw(::open(raw_path_.c_str(), O_RDONLY | O_CLOEXEC));
        const bool same = converted.ok() && back.valid() && raw.valid() && same_contents(back.get(), raw.get());
        unlink(read_back.c_str());
        if (!same) {
            error = fail + "the new image does not hold what the drive holds" +
                    (converted.ok() ? "" : ": " + converted.reason());
            return false;
        }
        return true;
    };
    if (!verified()) {
        // The quick way missed something: the whole comparison, on a fresh copy.
        if (!quick || ftruncate(out.get(), 0) != 0 || !copy_sparse(image_.get(), out.get(), original.st_size) ||
            !write_differences(out.get(), why) || !verified())
            return false;
        quick = false;
    }
    quick_ = quick;
    if (fchmod(out.get(), original.st_mode & 07777) != 0 ||
        ((original.st_uid != geteuid() || original.st_gid != getegid()) &&
         fchown(out.get(), original.st_uid, original.st_gid) != 0) ||
        fsync(out.get()) != 0) {
        error = fail + "the new image could not get the old one's mode and owner: " + std::strerror(errno);
        return false;
    }
    step(3);

    std::string lock_error;
    std::optional<ImageLock> new_lock = lock_open_image(Fd(fcntl(out.get(), F_DUPFD_CLOEXEC, 0)), shown_path, false, lock_error);
    if (!new_lock) {
        error = fail + lock_error;
        return false;
    }
    struct stat named {};
    if (fstatat(folder_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(named, original)) {
        // Kept under a name of its own: the next run clears only the hidden
        // new images of dead runs. A name taken gives way to the next.
        std::string kept_name;
        for (int attempt = 0; attempt < 100 && kept_name.empty(); ++attempt) {
            std::string candidate = kept_image_name(name_, getpid());
            if (attempt > 0) candidate.insert(candidate.size() - KEPT_END.size(), "-" + std::to_string(attempt));
            int renamed = renameat2(folder_.get(), new_name.c_str(), folder_.get(), candidate.c_str(), RENAME_NOREPLACE);
            struct stat taken {};
            // A file system without the no-replace rename: a name seen free is taken.
            if (renamed != 0 && errno == EINVAL && fstatat(folder_.get(), candidate.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0)
                renamed = renameat(folder_.get(), new_name.c_str(), folder_.get(), candidate.c_str());
            else if (renamed != 0 && errno == EINVAL)
                errno = EEXIST;
            if (renamed == 0)
                kept_name = candidate;
            else if (errno != EEXIST)
                break;
        }
        keep_new = true;
        kept_path_ = folder_path_ + "/" + (kept_name.empty() ? new_name : kept_name);
        error = "the image " + image_path_ + " was moved or replaced while qb734 ran; the changed image is " + kept_path_;
        return false;
    }
    if (renameat(folder_.get(), new_name.c_str(), folder_.get(), name_.c_str()) != 0) {
        error = fail + "the new image could not take its name: " + std::strerror(errno);
        return false;
    }
    keep_new = true;
    fsync(folder_.get());
    step(4);
    lock_ = share_image_lock(std::move(*new_lock));
    image_ = std::move(out);
    mark_unchanged(raw_path_);
    const Fd raw(::open(raw_path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (std::optional<BlockMap> map = raw.valid() ? map_blocks(raw.get()) : std::nullopt) raw_map_ = std::move(*map);
    else raw_map_ = {}; // every block counts as changed next time
    return true;
}

bool ConvertedImage::write_changed_blocks(int new_image, std::string& error) const
{
    if (!find_qemu_tool("qemu-io") || private_dir_.find_first_of(" \t\"'\\") != std::string::npos) {
        error = "qemu-io cannot be used here";
        return false;
    }
    const Fd raw(::open(raw_path_.c_str(), O_RDONLY | O_CLOEXEC));
    const std::optional<BlockMap> now = raw.valid() ? map_blocks(raw.get()) : std::nullopt;
    if (!now || raw_map_.blocks.empty()) {
        error = "the raw copy cannot be read";
        return false;
    }
    const std::vector<ByteRange> ranges = changed_ranges(raw_map_, *now);
    // A few hundred writes a run keep the command line short.
    constexpr std::size_t PER_RUN = 256;
    for (std::size_t first = 0; first < ranges.size(); first += PER_RUN) {
        std::vector<std::string> arguments{qemu_name(new_image)};
        std::vector<std::string> chunks;
        for (std::size_t i = first; i < std::min(ranges.size(), first + PER_RUN); ++i) {
            const std::string chunk = private_dir_ + "/chunk-" + std::to_string(i);
            chunks.push_back(chunk);
            Fd out(::open(chunk.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            off_t in = static_cast<off_t>(ranges[i].offset);
            uint64_t left = ranges[i].length;
            while (out.valid() && left > 0) {
                const ssize_t moved = copy_file_range(raw.get(), &in, out.get(), nullptr, left, 0);
                if (moved < 0 && errno == EINTR) continue;
                if (moved <= 0) break;
                left -= static_cast<uint64_t>(moved);
            }
            if (!out.valid() || left > 0 || out.close_now() != 0) {
                for (const std::string& made : chunks) unlink(made.c_str());
                error = std::string("cannot stage the changes: ") + std::strerror(errno);
                return false;
            }
            arguments.insert(arguments.end(), {"-c", "write -q -s " + chunk + " " + std::to_string(ranges[i].offset) + " " +
                                                         std::to_string(ranges[i].length)});
        }
        const QemuRun run = run_qemu_tool("qemu-io", arguments, inherited(new_image), OnSignal::finish);
        for (const std::string& made : chunks) unlink(made.c_str());
        // qemu-io tells a failed command on stderr, whatever its status.
        if (!run.ok() || !run.err.empty()) {
            error = "qemu-io: " + run.reason();
            return false;
        }
    }
    return true;
}

bool ConvertedImage::write_differences(int new_image, std::string& error) const
{
    const std::string delta = private_dir_ + "/changes.qcow2";
    struct stat raw {};
    if (::stat(raw_path_.c_str(), &raw) != 0) {
        error = "the raw copy is gone";
        return false;
    }
    unlink(delta.c_str());
    const std::vector<std::vector<std::string>> steps = {
        // A delta whose base is the raw copy, rebased onto the copy of the
        // original: it then holds exactly the clusters that differ...
        {"create", "-q", "-f", "qcow2", "-u", "-b", raw_path_, "-F", "raw", delta, std::to_string(raw.st_size)},
        {"rebase", "-q", "-f", "qcow2", "-b", qemu_name(new_image), "-F", format_.format, delta},
        // ...and commits them into it.
        {"commit", "-q", "-d", "-f", "qcow2", delta},
    };
    for (const std::vector<std::string>& arguments : steps) {
        const QemuRun run = run_qemu_tool("qemu-img", arguments, inherited(new_image), OnSignal::finish);
        if (!run.ok()) {
            unlink(delta.c_str());
            error = "qemu-img " + arguments.front() + ": " + run.reason();
            return false;
        }
    }
    unlink(delta.c_str());
    return true;
}

} // namespace dos
