// The drive table: letters C..Y to drives, from the host options and the
// environment, and exported again for every child. A setting that names a
// regular file is a disk image ("hdd.img", "hdd.img:2"); the utility disk
// (a path without a letter) is the current directory, or --disk's folder or
// image.
#include "dos/names/ascii.hpp"
#include "dos/process/child.hpp"
#include "dos/drive/drive_table.hpp"
#include "dos/folder/folder_drive.hpp"
#include "dos/drive/host.hpp"
#include "dos/image/image_drive.hpp"
#include "dos/image/partition_table.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dos {
namespace {

constexpr int DRIVE_COUNT = LAST_DRIVE - FIRST_DRIVE + 1;

struct DriveTable {
    // The setting as exported to children: a folder, or an image with its
    // partition ("/x/hdd.img:2"); empty: not mounted (or mounted by a test).
    std::array<std::string, DRIVE_COUNT> dirs;
    std::array<std::optional<ImageSetting>, DRIVE_COUNT> images;
    // Opened once, at the first use (a folder missing then is tried again later).
    std::array<std::shared_ptr<Drive>, DRIVE_COUNT> drives;
    // An image opened for writing by the interpreter for one command.
    std::array<bool, DRIVE_COUNT> claimed{};
    std::string disk; // the utility disk's setting; empty: the current directory
    std::optional<ImageSetting> disk_image;
    std::shared_ptr<Drive> disk_drive; // the disk image, opened once
    bool force = false;
};

DriveTable& table()
{
    static DriveTable t;
    return t;
}

int drive_index(char letter)
{
    letter = upper_ascii(letter);
    if (letter < FIRST_DRIVE || letter > LAST_DRIVE) return -1;
    return letter - FIRST_DRIVE;
}

std::string env_name(int index)
{
    return std::string("QB734_DRIVE_") + static_cast<char>(FIRST_DRIVE + index);
}

bool is_directory(const std::string& dir)
{
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "~/x" as the person typed it, when no shell expanded it.
std::string expand_home(const std::string& dir)
{
    const char* home = std::getenv("HOME");
    if (home && (dir == "~" || dir.rfind("~/", 0) == 0)) return home + dir.substr(1);
    return dir;
}

// "hdd.img:5", "hdd.img:0": a partition number that no primary partition
// has, on an image that exists (the message then names the partition, not a
// missing folder).
bool names_other_partition(const std::string& value)
{
    const std::size_t colon = value.rfind(':');
    if (colon == std::string::npos || colon + 1 == value.size()) return false;
    if (value.find_first_not_of("0123456789", colon + 1) != std::string::npos) return false;
    struct stat st {};
    return stat(value.substr(0, colon).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The host's own root holds the whole system: never a drive.
bool is_host_root(const std::string& dir)
{
    char resolved[PATH_MAX];
    return realpath(dir.c_str(), resolved) && std::string_view(resolved) == "/";
}

std::string absolute(const std::string& dir)
{
    char resolved[PATH_MAX];
    return realpath(dir.c_str(), resolved) ? std::string(resolved) : dir;
}

bool make_directories(const std::string& path)
{
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string prefix = path.substr(0, pos);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return is_directory(path);
}

std::optional<std::string> default_drive_c()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return std::nullopt;
        base = std::string(home) + "/.local/share";
    }
    return base + "/qb734/drive_c";
}

std::string lock_env_name(int index)
{
    return std::string("QB734_IMAGE_LOCK_") + static_cast<char>(FIRST_DRIVE + index);
}

constexpr const char* DISK_ENV = "QB734_DISK";
constexpr const char* DISK_LOCK_ENV = "QB734_DISK_LOCK";
constexpr const char* FORCE_ENV = "QB734_FORCE";

std::string image_value(const ImageSetting& image)
{
    return absolute(image.path) + (image.partition ? ":" + std::to_string(image.partition) : "");
}

std::shared_ptr<Drive> open_image(const ImageSetting& image, bool read_only, bool force, int inherited_fd,
                                  std::string& error)
{
    ImageDrive::Options options;
    options.partition = image.partition;
    options.read_only = read_only;
    options.force = force;
    options.inherited_lock_fd = inherited_fd;
    return ImageDrive::open(image.path, options, error);
}

// The lock this process already holds on the same image file through another
// drive (C: and D: on two partitions of one disk), or -1: the second drive
// shares it instead of finding the image "in use" by its own first one.
int held_lock_on(const DriveTable& t, const std::string& image_path)
{
    struct stat named {};
    if (::stat(image_path.c_str(), &named) != 0) return -1;
    auto lock_of = [&named](const std::shared_ptr<Drive>& drive) {
        const auto* image = dynamic_cast<const ImageDrive*>(drive.get());
        struct stat held {};
        if (!image || image->lock_fd() < 0 || fstat(image->lock_fd(), &held) != 0) return -1;
        return held.st_dev == named.st_dev && held.st_ino == named.st_ino ? image->lock_fd() : -1;
    };
    for (const std::shared_ptr<Drive>& drive : t.drives)
        if (const int fd = lock_of(drive); fd >= 0) return fd;
    return lock_of(t.disk_drive);
}

// The image's lock is handed to every child: the descriptor stays open
// across exec and its number goes into the environment.
void export_lock(const char* name, const std::shared_ptr<Drive>& drive)
{
    const auto* image = dynamic_cast<const ImageDrive*>(drive.get());
    const int fd = image ? image->lock_fd() : -1;
    if (fd < 0) {
        unsetenv(name);
        return;
    }
    fcntl(fd, F_SETFD, 0);
    setenv(name, std::to_string(fd).c_str(), 1);
}

// A descriptor named by the environment, or -1.
int inherited_fd(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value) return -1;
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || fd < 0 || fd > 65535 || fcntl(static_cast<int>(fd), F_GETFD) < 0) return -1;
    return static_cast<int>(fd);
}

// A child's view of an image: with the lock its parent handed over, the
// image is written under that lock; without, it is only looked at until a
// command claims it (open_image_for_writing).
std::shared_ptr<Drive> open_image_in_child(const ImageSetting& image, const char* lock_env, std::string& error)
{
    const bool force = std::getenv(FORCE_ENV) != nullptr;
    if (const int fd = inherited_fd(lock_env); fd >= 0) {
        std::string ignored;
        if (std::shared_ptr<Drive> drive = open_image(image, false, force, fd, ignored)) return drive;
    }
    return open_image(image, true, true, -1, error);
}

void export_table()
{
    for (int i = 0; i < DRIVE_COUNT; ++i) {
        setenv(env_name(i).c_str(), table().dirs[i].c_str(), 1);
        if (table().images[i]) {
            export_lock(lock_env_name(i).c_str(), table().drives[i]);
        } else {
            unsetenv(lock_env_name(i).c_str());
        }
    }
    if (table().disk.empty()) {
        unsetenv(DISK_ENV);
    } else {
        setenv(DISK_ENV, table().disk.c_str(), 1);
    }
    if (table().disk_image) {
        export_lock(DISK_LOCK_ENV, table().disk_drive);
    } else {
        unsetenv(DISK_LOCK_ENV);
    }
    if (table().force) {
        setenv(FORCE_ENV, "1", 1);
    } else {
        unsetenv(FORCE_ENV);
    }
}

} // namespace

bool configure_drives(const std::vector<std::string>& drive_options, std::string& error, const DriveChoices& choices)
{
    std::array<std::optional<std::string>, DRIVE_COUNT> chosen;
    std::array<bool, DRIVE_COUNT> from_option{};
    for (int i = 0; i < DRIVE_COUNT; ++i) {
        if (const char* value = std::getenv(env_name(i).c_str())) chosen[i] = value;
    }
    for (const std::string& option : drive_options) {
        const int index = option.size() >= 2 && option[1] == '=' ? drive_index(option[0]) : -1;
        if (index < 0) {
            error = "--drive " + option + ": expected L=DIR with a drive letter from C to Y";
            return false;
        }
        chosen[index] = option.substr(2);
        from_option[index] = true;
    }

    DriveTable result;
    result.force = choices.force;
    for (int i = 0; i < DRIVE_COUNT; ++i) {
        const char letter = static_cast<char>(FIRST_DRIVE + i);
        if (!chosen[i]) continue;
        if (chosen[i]->empty()) continue; // absent by choice
        const std::string source = from_option[i] ? "--drive " + std::string(1, letter) + "=" : env_name(i) + "=";
        const std::string dir = expand_home(*chosen[i]);
        if (const std::optional<ImageSetting> image = parse_image_setting(dir)) {
            std::string why;
            result.drives[i] = open_image(*image, false, choices.force, held_lock_on(result, image->path), why);
            if (!result.drives[i]) {
                error = source + *chosen[i] + ": " + why;
                return false;
            }
            result.images[i] = *image;
            result.dirs[i] = image_value(*image);
            continue;
        }
        if (!is_directory(dir) && names_other_partition(dir)) {
            error = source + *chosen[i] + ": only the primary partitions 1 to 4 of an image can be a drive";
            return false;
        }
        if (!is_directory(dir)) {
            error = source + *chosen[i] + ": no such directory or disk image";
            return false;
        }
        if (is_host_root(dir)) {
            error = source + *chosen[i] + ": the host's root folder cannot be a drive";
            return false;
        }
        result.dirs[i] = absolute(dir);
    }
    if (!choices.disk.empty()) {
        const std::string disk = expand_home(choices.disk);
        if (const std::optional<ImageSetting> image = parse_image_setting(disk)) {
            std::string why;
            result.disk_drive = open_image(*image, false, choices.force, held_lock_on(result, image->path), why);
            if (!result.disk_drive) {
                error = "--disk " + choices.disk + ": " + why;
                return false;
            }
            result.disk_image = *image;
            result.disk = image_value(*image);
        } else if (!is_directory(disk)) {
            error = "--disk " + choices.disk + ": no such folder or disk image";
            return false;
        } else if (is_host_root(disk)) {
            error = "--disk " + choices.disk + ": the host's root folder cannot be the utility disk";
            return false;
        } else {
            result.disk = absolute(disk);
        }
    }
    const int c = drive_index('C');
    if (!chosen[c]) {
        const std::optional<std::string> dir = default_drive_c();
        if (!dir || !make_directories(*dir)) {
            error = "drive C: cannot create " + dir.value_or("$HOME/.local/share/qb734/drive_c") +
                    "; give --drive C=DIR";
            return false;
        }
        result.dirs[c] = absolute(*dir);
    }
    table() = std::move(result);
    export_table();
    return true;
}

void load_drives_from_environment()
{
    DriveTable result;
    bool c_set = false;
    for (int i = 0; i < DRIVE_COUNT; ++i) {
        const char* value = std::getenv(env_name(i).c_str());
        if (!value) continue;
        if (i == drive_index('C')) c_set = true;
        if (*value && is_host_root(value)) {
            std::fprintf(stderr, "command.com: %s=%s: the host's root folder cannot be a drive\n", env_name(i).c_str(),
                         value);
            std::exit(2);
        }
        result.dirs[i] = value;
        if (const std::optional<ImageSetting> image = *value ? parse_image_setting(value) : std::nullopt) {
            std::string error;
            result.drives[i] = open_image_in_child(*image, lock_env_name(i).c_str(), error);
            if (!result.drives[i]) {
                std::fprintf(stderr, "command.com: %s=%s: %s\n", env_name(i).c_str(), value, error.c_str());
                std::exit(2);
            }
            result.images[i] = *image;
        }
    }
    if (const char* disk = std::getenv(DISK_ENV); disk && *disk) {
        result.disk = disk;
        if (const std::optional<ImageSetting> image = parse_image_setting(disk)) {
            std::string error;
            result.disk_drive = open_image_in_child(*image, DISK_LOCK_ENV, error);
            if (!result.disk_drive) {
                std::fprintf(stderr, "command.com: %s=%s: %s\n", DISK_ENV, disk, error.c_str());
                std::exit(2);
            }
            result.disk_image = *image;
        }
    }
    result.force = std::getenv(FORCE_ENV) != nullptr;
    if (!c_set) {
        if (const std::optional<std::string> dir = default_drive_c(); dir && make_directories(*dir)) {
            result.dirs[drive_index('C')] = absolute(*dir);
        }
    }
    table() = std::move(result);
}

std::string set_default_comspec(const std::string& interpreter_host_path)
{
    const char* comspec = std::getenv("COMSPEC");
    if (comspec && comspec[0] == '/' && detail::is_executable_file(comspec)) return "";
    std::string notice;
    if (comspec) {
        notice = std::string("COMSPEC=") + comspec + " is not used (it names no program by an absolute host path); " +
                 "the interpreter is " + interpreter_host_path;
    }
    setenv("COMSPEC", interpreter_host_path.c_str(), 1);
    return notice;
}

void reset_drives() { table() = DriveTable{}; }

void set_drive(char letter, std::string host_dir)
{
    const int index = drive_index(letter);
    if (index < 0) return;
    table().dirs[index] = std::move(host_dir);
    table().images[index].reset();
    table().drives[index] = nullptr;
    // Children, the interpreter among them, see the same drive.
    setenv(env_name(index).c_str(), table().dirs[index].c_str(), 1);
}

std::optional<std::string> drive_directory(char letter)
{
    const int index = drive_index(letter);
    if (index < 0 || table().dirs[index].empty()) return std::nullopt;
    return table().dirs[index];
}

bool drive_is_image(char letter)
{
    const int index = drive_index(letter);
    return index >= 0 && table().images[index].has_value();
}

std::optional<std::string> drive_description(char letter)
{
    const int index = drive_index(letter);
    if (index < 0 || table().dirs[index].empty()) return std::nullopt;
    const std::optional<ImageSetting>& image = table().images[index];
    if (!image) return "the host folder " + table().dirs[index];
    std::string text = "the image " + absolute(image->path);
    if (const auto* drive = dynamic_cast<const ImageDrive*>(table().drives[index].get());
        drive && drive->location().partition > 0)
        text += " (partition " + std::to_string(drive->location().partition) + ")";
    return text;
}

std::shared_ptr<Drive> drive_of(char letter)
{
    DriveTable& t = table();
    if (letter == 0) {
        if (t.disk_drive) return t.disk_drive;
        return FolderDrive::open(t.disk.empty() ? "." : t.disk);
    }
    const int index = drive_index(letter);
    if (index < 0) return nullptr;
    if (!t.drives[index] && !t.dirs[index].empty()) {
        if (t.images[index]) {
            // Looked at only: the interpreter between two commands that change it.
            std::string ignored;
            t.drives[index] = open_image(*t.images[index], true, true, -1, ignored);
        } else {
            t.drives[index] = FolderDrive::open(t.dirs[index]);
        }
    }
    return t.drives[index];
}

bool disk_is_image() { return table().disk_image.has_value(); }

std::optional<std::string> utility_disk()
{
    if (table().disk.empty()) return std::nullopt;
    return table().disk;
}

ImageOpen open_image_for_writing(char letter, std::string& error)
{
    const int index = drive_index(letter);
    DriveTable& t = table();
    if (index < 0 || !t.images[index]) return ImageOpen::failed;
    if (const auto* drive = dynamic_cast<const ImageDrive*>(t.drives[index].get()); drive && drive->lock_fd() >= 0)
        return ImageOpen::opened; // ours already (handed over by qb734, or claimed)
    std::shared_ptr<Drive> drive =
        open_image(*t.images[index], false, t.force, held_lock_on(t, t.images[index]->path), error);
    if (!drive) {
        Fd probe(::open(t.images[index]->path.c_str(), O_RDONLY | O_CLOEXEC));
        return probe.valid() && image_lock_holder(probe.get()) ? ImageOpen::in_use : ImageOpen::failed;
    }
    t.drives[index] = std::move(drive);
    t.claimed[index] = true;
    return ImageOpen::opened;
}

void close_image_for_writing(char letter)
{
    const int index = drive_index(letter);
    if (index < 0 || !table().claimed[index]) return;
    table().claimed[index] = false;
    table().drives[index] = nullptr; // the lock goes with the drive; opened again to look
}

void mount_drive(char letter, std::shared_ptr<Drive> drive)
{
    const int index = drive_index(letter);
    if (index < 0) return;
    table().dirs[index].clear();
    table().images[index].reset();
    table().drives[index] = std::move(drive);
}

DosError locate(std::string_view text, Located& where, bool wildcard_last)
{
    where = Located{};
    if (const DosError error = parse_path(text, where.path, wildcard_last); error != DosError::none) return error;
    where.drive = drive_of(where.path.drive);
    if (where.drive) return DosError::none;
    if (where.path.drive == 0) return DosError::path_not_found; // no current directory
    // A mounted folder that cannot be opened (it vanished) finds nothing.
    const int index = drive_index(where.path.drive);
    return table().dirs[index].empty() ? DosError::invalid_drive : DosError::path_not_found;
}

namespace {

// NUL: nothing to read, everything written goes nowhere.
class NullFile : public File {
public:
    long read(void*, std::size_t) override { return 0; }
    bool write(const void*, std::size_t) override { return true; }
    bool truncate(std::uint64_t) override { return true; }
    DosError commit() override { return DosError::none; }
};

} // namespace

DosError open_file(std::string_view text, OpenMode mode, std::unique_ptr<File>& file)
{
    file.reset();
    Located where;
    if (const DosError error = locate(text, where); error != DosError::none) return error;
    if (!where.path.is_root() && is_device_name(where.path.name())) {
        if (!is_null_device(where.path.name())) return DosError::access_denied;
        file = std::make_unique<NullFile>();
        return DosError::none;
    }
    return where.drive->open(where.path, mode, file);
}

} // namespace dos
