// Filling the drive table: from the host options and the environment in
// qb734, from what the parent handed over (or the environment alone) in the
// interpreter, and handing the table on to every child. A setting that names
// a regular file is a disk image ("hdd.img", "hdd.img:2"); the utility disk
// (a path without a letter) is the current directory, or --disk's folder or
// image.
#include "dos/drive/disk_apart.hpp"
#include "dos/drive/hand_over.hpp"
#include "dos/drive/host.hpp"
#include "dos/drive/private_copy.hpp"
#include "dos/folder/folder_drive.hpp"
#include "dos/image/image_drive.hpp"
#include "dos/image/partition_table.hpp"
#include "dos/names/ascii.hpp"
#include "dos/overlay/overlay_drive.hpp"
#include "dos/process/child.hpp"
#include "dos/process/fd.hpp"
#include "dos/qemu/converted_drive.hpp"
#include "dos/qemu/image_format.hpp"

#include <array>
#include <utility>
#include <vector>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace dos {
namespace {

constexpr int DRIVE_COUNT = LAST_DRIVE - FIRST_DRIVE + 1;
constexpr const char* DISK_ENV = "QB734_DISK";
constexpr const char* HANDED_DISK_ENV = "QB734_HANDED_DISK";
constexpr const char* FORCE_ENV = "QB734_FORCE";

char letter_at(int index) { return static_cast<char>(FIRST_DRIVE + index); }

int drive_index(char letter)
{
    letter = upper_ascii(letter);
    if (letter < FIRST_DRIVE || letter > LAST_DRIVE) return -1;
    return letter - FIRST_DRIVE;
}

std::string env_name(char letter) { return std::string("QB734_DRIVE_") + letter; }
std::string handed_env_name(char letter) { return std::string("QB734_HANDED_") + letter; }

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

std::string current_directory()
{
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string(".");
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

std::string image_value(const ImageSetting& image)
{
    return absolute(image.path) + (image.partition ? ":" + std::to_string(image.partition) : "");
}

// A raw image, or one in another of QEMU's formats, known by its first bytes.
// backing_folder: for a private copy, where the original's relative backing
// file name is found.
std::shared_ptr<Drive> open_image(const ImageSetting& image, ImageDrive::Options options, std::string& error,
                                  const std::string& backing_folder = {})
{
    options.partition = image.partition;
    const Fd look(::open(image.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (look.valid() && has_image_format_signature(look.get()))
        return ConvertedDrive::open(image.path, options, error, backing_folder);
    std::shared_ptr<Drive> drive = ImageDrive::open(image.path, options, error);
    // Not a raw disk after all: say what QEMU's tools take it for, if they know it.
    if (!drive && look.valid() && error.find("neither a FAT file system") != std::string::npos) {
        std::string ignored;
        const std::optional<ImageFormat> format = describe_image(look.get(), image.path, ".", ignored);
        if (format && format->format != "raw" && !format->refusal.empty()) error = "the image " + image.path + " " + format->refusal;
    }
    return drive;
}

std::vector<std::pair<std::string, std::string>>& copy_names()
{
    static std::vector<std::pair<std::string, std::string>> names;
    return names;
}

// A folder or an image as qb734 was told it: a record with the drive open,
// or false with why. With a folder for private copies (name: the name
// there), an image's copy is opened instead, and a folder as an overlay
// that keeps its changes in a folder of that name.
bool open_setting(const std::string& value, bool disk, bool force, DriveRecord& record, std::string& why,
                  const std::string& copies = {}, const std::string& name = {})
{
    const std::string path = expand_home(value);
    if (const std::optional<ImageSetting> image = parse_image_setting(path)) {
        ImageDrive::Options options;
        options.force = force;
        options.programs_in_tree_copy = disk;
        options.share_held_lock = true;
        record.setting = image_value(*image);
        if (!copies.empty()) {
            // Checked as it would be opened (a FAT volume there, no emulator
            // holding it, as the real run would refuse it), then copied.
            if (const Fd held(::open(image->path.c_str(), O_RDONLY | O_CLOEXEC));
                held.valid() && !force && held_by_another(held.get(), image->path, why))
                return false;
            ImageDrive::Options look = options;
            look.read_only = true;
            if (!open_image(*image, look, why)) return false;
            const std::string copy = copies + "/" + name + ".img";
            if (!copy_image_file(image->path, copy, why)) return false;
            copy_names().push_back({copy, absolute(image->path)});
            std::error_code ec;
            const std::string folder = std::filesystem::absolute(image->path, ec).parent_path().string();
            record.drive = open_image({copy, image->partition}, options, why, folder);
            return record.drive != nullptr;
        }
        record.drive = open_image(*image, options, why);
        return record.drive != nullptr;
    }
    if (!is_directory(path) && names_other_partition(path)) {
        why = "only the primary partitions 1 to 4 of an image can be a drive";
        return false;
    }
    if (!is_directory(path)) {
        why = disk ? "no such folder or disk image" : "no such directory or disk image";
        return false;
    }
    if (is_host_root(path)) {
        why = disk ? "the host's root folder cannot be the utility disk" : "the host's root folder cannot be a drive";
        return false;
    }
    record.setting = absolute(path);
    if (!copies.empty()) {
        // Read where it is; what the run changes is kept aside.
        const std::string upper = copies + "/" + name;
        if (mkdir(upper.c_str(), 0700) != 0) {
            why = "cannot make the private folder " + upper + ": " + std::strerror(errno);
            return false;
        }
        std::unique_ptr<OverlayDrive> overlay = OverlayDrive::open(record.setting, upper);
        // A module of the utility disk sees the view in its current directory.
        if (overlay && disk) overlay->run_programs_in_tree_copy();
        record.drive = std::move(overlay);
    } else {
        record.drive = FolderDrive::open(record.setting);
    }
    if (!record.drive) why = "cannot open " + record.setting + " as a drive";
    return record.drive != nullptr;
}

void export_record(const DriveRecord& record, const std::string& name, const std::string& handed_name)
{
    setenv(name.c_str(), record.setting.c_str(), 1);
    if (record.drive) {
        setenv(handed_name.c_str(), export_hand_over(record.drive->hand_over()).c_str(), 1);
    } else {
        unsetenv(handed_name.c_str());
    }
}

[[noreturn]] void refuse(const std::string& name, const std::string& value, const std::string& why)
{
    std::fprintf(stderr, "command.com: %s=%s: %s\n", name.c_str(), value.c_str(), why.c_str());
    std::exit(2);
}

// A drive in the interpreter: handed over, or opened as named.
DriveRecord load_record(const std::string& name, const std::string& handed_name, const char* value, bool session,
                        bool force)
{
    DriveRecord record;
    record.setting = value;
    if (const char* handed = std::getenv(handed_name.c_str())) {
        std::string why;
        record.drive = adopt_drive(handed, {record.setting, session}, why);
        if (!record.drive) refuse(name, value, why + "; nothing was done");
        return record;
    }
    if (!*value) return record;
    if (is_host_root(value)) refuse(name, value, "the host's root folder cannot be a drive");
    if (const std::optional<ImageSetting> image = parse_image_setting(value)) {
        // Looked at only: written under a claim for one command at a time.
        ImageDrive::Options options;
        options.read_only = true;
        options.force = force;
        options.programs_in_tree_copy = name == DISK_ENV;
        std::string why;
        record.drive = open_image(*image, options, why);
        if (!record.drive) refuse(name, value, why);
        return record;
    }
    record.drive = FolderDrive::open(value);
    return record;
}

// The host file or folder a setting names: an image's file without its partition.
std::string host_object_path(const std::string& value)
{
    const std::string path = expand_home(value);
    if (const std::optional<ImageSetting> image = parse_image_setting(path)) return image->path;
    return path;
}

// Why the utility disk is no disk of its own (the same file or folder as a
// drive, or, when --disk named it, one inside the other); empty when each
// drive lies apart from it.
std::string disk_joined_to_a_drive(const std::array<std::optional<std::string>, DRIVE_COUNT>& chosen,
                                   const std::array<bool, DRIVE_COUNT>& from_option, const std::string& disk_value,
                                   bool disk_named)
{
    const HostObject disk(host_object_path(disk_value));
    for (int i = 0; i < DRIVE_COUNT; ++i) {
        if (!chosen[i] || chosen[i]->empty()) continue;
        const std::string how = how_joined(HostObject(host_object_path(*chosen[i])), disk);
        // The current directory is only where qb734 was started: drive folders
        // below it, or a drive above it, are common and harmless; being a drive itself is not.
        if (how.empty() || (!disk_named && how != "is the same folder as")) continue;
        const char letter = letter_at(i);
        const std::string source = from_option[i] ? "--drive " + std::string(1, letter) + "=" : env_name(letter) + "=";
        return source + *chosen[i] + " " + how + (disk_named ? " --disk " : " the utility disk (the current directory) ") +
               disk_value + ": the utility disk must be a file or folder apart from every drive";
    }
    return "";
}

// Why a drive's backing file (read beneath it, never written) is another
// drive, the utility disk named by --disk, or lies in a drive's folder;
// empty when none is. Writing that drive would change this one beneath it.
// disk_label: how the utility disk was named ("--disk X"), empty when it
// was not (the current directory, which holds images as often as not).
std::string backing_joined_to_a_drive(const std::array<std::optional<std::string>, DRIVE_COUNT>& chosen,
                                      const std::array<bool, DRIVE_COUNT>& from_option, const std::string& disk_value,
                                      const std::string& disk_label)
{
    struct Named {
        std::string label;
        std::string value;
        const Drive* drive;
    };
    std::vector<Named> named;
    for (int i = 0; i < DRIVE_COUNT; ++i) {
        if (!chosen[i] || chosen[i]->empty()) continue;
        const char letter = letter_at(i);
        named.push_back({(from_option[i] ? "--drive " + std::string(1, letter) + "=" : env_name(letter) + "=") + *chosen[i],
                         *chosen[i], drive_record(letter)->drive.get()});
    }
    if (!disk_label.empty()) named.push_back({disk_label, disk_value, drive_record(0)->drive.get()});
    for (const Named& reader : named) {
        if (!reader.drive) continue;
        for (const std::string& backing : reader.drive->backing_files()) {
            const HostObject base(backing);
            for (const Named& other : named) {
                const std::string how = how_joined(base, HostObject(host_object_path(other.value)));
                if (!how.empty())
                    return reader.label + ": its backing file " + backing + " " + how + " " + other.label +
                           "; a backing file is only read beneath its image, and cannot be written as a drive too";
            }
        }
    }
    return "";
}

std::vector<std::string>& start_notices_list()
{
    static std::vector<std::string> notices;
    return notices;
}

// What a run ended outright left on an image, removed now, before anything
// else is done there, and told.
void tell_leftovers(const std::string& where, Drive* drive)
{
    auto* image = dynamic_cast<ImageDrive*>(drive);
    if (image == nullptr) return;
    for (const std::string& path : image->remove_own_leftovers())
        start_notices_list().push_back(where + path +
                                       " removed: a temporary file of a run of qb734 that was ended before it could remove it");
}

} // namespace

std::vector<std::string> take_start_notices() { return std::exchange(start_notices_list(), {}); }
const std::vector<std::pair<std::string, std::string>>& private_copy_names() { return copy_names(); }

bool configure_drives(const std::vector<std::string>& drive_options, std::string& error, const DriveChoices& choices)
{
    std::array<std::optional<std::string>, DRIVE_COUNT> chosen;
    std::array<bool, DRIVE_COUNT> from_option{};
    for (int i = 0; i < DRIVE_COUNT; ++i) {
        if (const char* value = std::getenv(env_name(letter_at(i)).c_str())) chosen[i] = value;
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

    reset_drives();
    for (int i = 0; i < DRIVE_COUNT; ++i) {
        const char letter = letter_at(i);
        if (!chosen[i] || chosen[i]->empty()) continue; // absent by choice
        std::string why;
        if (!open_setting(*chosen[i], false, choices.force, *drive_record(letter), why, choices.private_copies,
                          std::string(1, letter))) {
            const std::string source = from_option[i] ? "--drive " + std::string(1, letter) + "=" : env_name(letter) + "=";
            error = source + *chosen[i] + ": " + why;
            reset_drives();
            return false;
        }
        // A dry run works on private copies: what it would find there is not the drive's.
        if (choices.private_copies.empty())
            tell_leftovers(std::string(1, letter) + ":\\", drive_record(letter)->drive.get());
    }
    if (!choices.disk.empty() || !choices.private_copies.empty()) {
        // A dry run keeps the changes to the current directory aside too when it is the utility disk.
        const std::string disk = choices.disk.empty() ? current_directory() : choices.disk;
        std::string why;
        if (!open_setting(disk, true, choices.force, *drive_record(0), why, choices.private_copies, "disk")) {
            error = (choices.disk.empty() ? "the utility disk " : "--disk ") + disk + ": " + why;
            reset_drives();
            return false;
        }
        if (choices.private_copies.empty()) tell_leftovers("the utility disk's \\", drive_record(0)->drive.get());
    }
    if (!chosen[drive_index('C')]) {
        const std::optional<std::string> dir = default_drive_c();
        std::string why;
        if (!dir || !make_directories(*dir) ||
            !open_setting(*dir, false, choices.force, *drive_record('C'), why, choices.private_copies, "C")) {
            error = "drive C: cannot create " + dir.value_or("$HOME/.local/share/qb734/drive_c") +
                    "; give --drive C=DIR";
            reset_drives();
            return false;
        }
    }
    // The default drive C: too, in the folder made for it above.
    if (!chosen[drive_index('C')]) chosen[drive_index('C')] = drive_record('C')->setting;
    if (const std::string joined = disk_joined_to_a_drive(chosen, from_option,
                                                          choices.disk.empty() ? current_directory() : choices.disk,
                                                          !choices.disk.empty());
        !joined.empty()) {
        error = joined;
        reset_drives();
        return false;
    }
    if (const std::string joined = backing_joined_to_a_drive(chosen, from_option, choices.disk,
                                                             choices.disk.empty() ? "" : "--disk " + choices.disk);
        !joined.empty()) {
        error = joined;
        reset_drives();
        return false;
    }
    if (choices.force) {
        setenv(FORCE_ENV, "1", 1);
    } else {
        unsetenv(FORCE_ENV);
    }
    export_drives();
    return true;
}

void export_drives()
{
    for (int i = 0; i < DRIVE_COUNT; ++i) {
        const char letter = letter_at(i);
        export_record(*drive_record(letter), env_name(letter), handed_env_name(letter));
    }
    const DriveRecord& disk = *drive_record(0);
    if (disk.setting.empty()) {
        unsetenv(DISK_ENV);
        unsetenv(HANDED_DISK_ENV);
    } else {
        export_record(disk, DISK_ENV, HANDED_DISK_ENV);
    }
}

bool finish_drives(std::string& errors)
{
    bool all = true;
    for (char letter = FIRST_DRIVE; letter <= LAST_DRIVE + 1; ++letter) {
        DriveRecord& record = *drive_record(letter > LAST_DRIVE ? 0 : letter);
        std::string error;
        if (record.drive && !record.drive->finish(error)) {
            errors += (errors.empty() ? "" : "\n") + error;
            all = false;
        }
    }
    return all;
}

void load_drives_from_environment(bool session)
{
    reset_drives();
    const bool force = std::getenv(FORCE_ENV) != nullptr;
    // The interpreter has no options of qb734's: its override is the setting.
    set_force_wording("set " + std::string(FORCE_ENV) + "=1");
    bool c_set = false;
    for (int i = 0; i < DRIVE_COUNT; ++i) {
        const char letter = letter_at(i);
        const char* value = std::getenv(env_name(letter).c_str());
        // A drive handed over is taken over (or refused) even without its name.
        if (!value && std::getenv(handed_env_name(letter).c_str())) value = "";
        if (!value) continue;
        if (letter == 'C') c_set = true;
        *drive_record(letter) = load_record(env_name(letter), handed_env_name(letter), value, session, force);
    }
    if (const char* disk = std::getenv(DISK_ENV); (disk && *disk) || std::getenv(HANDED_DISK_ENV))
        *drive_record(0) = load_record(DISK_ENV, HANDED_DISK_ENV, disk ? disk : "", session, force);
    if (!c_set) {
        if (const std::optional<std::string> dir = default_drive_c(); dir && make_directories(*dir)) {
            DriveRecord& c = *drive_record('C');
            c.setting = absolute(*dir);
            c.drive = FolderDrive::open(c.setting);
        }
    }
    // Drives opened by name here (not handed over) are checked as qb734 checks its own.
    std::array<std::optional<std::string>, DRIVE_COUNT> named;
    for (int i = 0; i < DRIVE_COUNT; ++i)
        if (const char* value = std::getenv(env_name(letter_at(i)).c_str()); value && drive_record(letter_at(i))->drive)
            named[i] = value;
    const char* disk = std::getenv(DISK_ENV);
    const std::string disk_value = disk ? disk : "";
    if (const std::string joined = backing_joined_to_a_drive(named, {}, disk_value,
                                                             disk_value.empty() ? "" : std::string(DISK_ENV) + "=" + disk_value);
        !joined.empty()) {
        std::fprintf(stderr, "command.com: %s\n", joined.c_str());
        std::exit(2);
    }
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

void reset_drives()
{
    for (char letter = FIRST_DRIVE; letter <= LAST_DRIVE; ++letter) *drive_record(letter) = {};
    *drive_record(0) = {};
}

void set_drive(char letter, std::string host_dir)
{
    DriveRecord* record = letter ? drive_record(letter) : nullptr;
    if (!record) return;
    record->drive = host_dir.empty() ? nullptr : std::shared_ptr<Drive>(FolderDrive::open(host_dir));
    record->setting = std::move(host_dir);
    // Children, the interpreter among them, see the same drive.
    const char upper = static_cast<char>(FIRST_DRIVE + drive_index(letter));
    export_record(*record, env_name(upper), handed_env_name(upper));
}

} // namespace dos
