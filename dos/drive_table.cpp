// The drive table: letters C..Y to drives, from the host options and the
// environment, and exported again for every child.
#include "dos/child.hpp"
#include "dos/drive_table.hpp"
#include "dos/folder_drive.hpp"
#include "dos/host.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <sys/stat.h>

namespace dos {
namespace {

constexpr int DRIVE_COUNT = LAST_DRIVE - FIRST_DRIVE + 1;

// The two arrays are read together: a folder with a null drive is not open yet, a drive with an
// empty folder came from mount_drive, and neither means the letter is absent.
struct DriveTable {
    std::array<std::string, DRIVE_COUNT> dirs; // empty: not mounted (or not a folder drive)
    // Opened once, at the first use (a folder missing then is tried again later).
    std::array<std::shared_ptr<Drive>, DRIVE_COUNT> drives;
};

DriveTable& table()
{
    static DriveTable t;
    return t;
}

// Maps either case to a slot, so 'd' gives 1. Anything outside C..Y gives -1, including the 0 of a
// path without a letter; callers must test for that before they index the arrays.
int drive_index(char letter)
{
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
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
    // Only a bare "~" or a leading "~/" is replaced; "~name" stays as it is. Dropping just the
    // first character keeps the slash, so "~/x" becomes HOME followed by "/x".
    if (home && (dir == "~" || dir.rfind("~/", 0) == 0)) return home + dir.substr(1);
    return dir;
}

// The host's own root holds the whole system: never a drive.
bool is_host_root(const std::string& dir)
{
    char resolved[PATH_MAX];
    // Compares the resolved path, so "/usr/.." or a symbolic link to the root is caught as well. A
    // path that cannot be resolved counts as not the root.
    return realpath(dir.c_str(), resolved) && std::string_view(resolved) == "/";
}

std::string absolute(const std::string& dir)
{
    char resolved[PATH_MAX];
    return realpath(dir.c_str(), resolved) ? std::string(resolved) : dir;
}

// Creates each missing level in turn: for "/a/b" first "/a", then "/a/b". Starting at 1 skips the
// leading slash, which would otherwise give an empty prefix.
bool make_directories(const std::string& path)
{
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string prefix = path.substr(0, pos);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is also what mkdir reports for a regular file of that name, so the end result is
    // checked here.
    return is_directory(path);
}

std::optional<std::string> default_drive_c()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    // A relative XDG_DATA_HOME is passed over in favour of HOME.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return std::nullopt;
        base = std::string(home) + "/.local/share";
    }
    return base + "/qb734/drive_c";
}

void export_table()
{
    // Absent letters are exported as empty values, not left out. For C: this matters: a child that
    // finds the variable unset would mount the default folder.
    for (int i = 0; i < DRIVE_COUNT; ++i) setenv(env_name(i).c_str(), table().dirs[i].c_str(), 1);
}

} // namespace

// Works on a local table and replaces the shared one only after every letter has passed, so a
// failure leaves both the table and the environment as they were.
bool configure_drives(const std::vector<std::string>& drive_options, std::string& error)
{
    // Nullopt means nothing was said about the letter; an empty string means it was explicitly
    // turned off. Only the first lets C: fall back to its default.
    std::array<std::optional<std::string>, DRIVE_COUNT> chosen;
    std::array<bool, DRIVE_COUNT> from_option{};
    for (int i = 0; i < DRIVE_COUNT; ++i) {
        if (const char* value = std::getenv(env_name(i).c_str())) chosen[i] = value;
    }
    // Runs after the environment was read, so an option overrides it, and the last of several
    // options for one letter wins.
    for (const std::string& option : drive_options) {
        // "D=" is long enough to pass and leaves an empty folder, which makes D: absent.
        const int index = option.size() >= 2 && option[1] == '=' ? drive_index(option[0]) : -1;
        if (index < 0) {
            error = "--drive " + option + ": expected L=DIR with a drive letter from C to Y";
            return false;
        }
        chosen[index] = option.substr(2);
        from_option[index] = true;
    }

    DriveTable result;
    for (int i = 0; i < DRIVE_COUNT; ++i) {
        const char letter = static_cast<char>(FIRST_DRIVE + i);
        if (!chosen[i]) continue;
        if (chosen[i]->empty()) continue; // absent by choice
        const std::string dir = expand_home(*chosen[i]);
        if (!is_directory(dir)) {
            const std::string source = from_option[i] ? "--drive " + std::string(1, letter) + "=" : env_name(i) + "=";
            error = source + *chosen[i] + ": no such directory";
            return false;
        }
        if (is_host_root(dir)) {
            const std::string source = from_option[i] ? "--drive " + std::string(1, letter) + "=" : env_name(i) + "=";
            error = source + *chosen[i] + ": the host's root folder cannot be a drive";
            return false;
        }
        // Stored resolved, so a child started in another current directory still finds the same
        // folder.
        result.dirs[i] = absolute(dir);
    }
    const int c = drive_index('C');
    // Asks chosen, not the result: with "C=" the result is empty too, but the default must not
    // come back.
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

// Values are taken as they stand, with no check that the folder exists, so a vanished one stays
// mounted and fails at use. Only the host's root ends the program.
void load_drives_from_environment()
{
    DriveTable result;
    bool c_set = false;
    for (int i = 0; i < DRIVE_COUNT; ++i) {
        const char* value = std::getenv(env_name(i).c_str());
        if (!value) continue;
        // Noted before the value is looked at, so an empty value also counts as set and keeps C:
        // absent.
        if (i == drive_index('C')) c_set = true;
        if (*value && is_host_root(value)) {
            std::fprintf(stderr, "command.com: %s=%s: the host's root folder cannot be a drive\n", env_name(i).c_str(),
                         value);
            std::exit(2);
        }
        result.dirs[i] = value;
    }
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
    // The notice is made only when a set value is being replaced; an unset COMSPEC is filled in
    // silently.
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
    // Drops the drive opened for the previous folder; otherwise drive_of would go on returning it.
    table().drives[index] = nullptr;
    // Children, the interpreter among them, see the same drive.
    setenv(env_name(index).c_str(), table().dirs[index].c_str(), 1);
}

std::optional<std::string> drive_directory(char letter)
{
    const int index = drive_index(letter);
    // A drive put in by mount_drive has no folder and so gives nullopt here, although drive_of
    // finds it.
    if (index < 0 || table().dirs[index].empty()) return std::nullopt;
    return table().dirs[index];
}

std::shared_ptr<Drive> drive_of(char letter)
{
    if (letter == 0) return FolderDrive::open(".");
    const int index = drive_index(letter);
    if (index < 0) return nullptr;
    DriveTable& t = table();
    // A failed open leaves the slot null, so the next call tries again; a successful one is kept
    // and shared by later callers.
    if (!t.drives[index] && !t.dirs[index].empty()) t.drives[index] = FolderDrive::open(t.dirs[index]);
    return t.drives[index];
}

void mount_drive(char letter, std::shared_ptr<Drive> drive)
{
    const int index = drive_index(letter);
    if (index < 0) return;
    // With the folder cleared, mounting nullptr leaves the letter absent instead of letting
    // drive_of reopen the old folder. The environment is not touched here, unlike in set_drive.
    table().dirs[index].clear();
    table().drives[index] = std::move(drive);
}

DosError locate(std::string_view text, Located& where, bool wildcard_last)
{
    where = Located{};
    if (const DosError error = parse_path(text, where.path, wildcard_last); error != DosError::none) return error;
    where.drive = drive_of(where.path.drive);
    if (where.drive) return DosError::none;
    // Also guards the lookup below: drive_index gives -1 for 0, which must not reach the array.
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
    // Checked ahead of the drive's own open, so a device name never reaches the drive as a file to
    // open or create.
    if (!where.path.is_root() && is_device_name(where.path.name())) {
        if (!is_null_device(where.path.name())) return DosError::access_denied;
        file = std::make_unique<NullFile>();
        return DosError::none;
    }
    return where.drive->open(where.path, mode, file);
}

} // namespace dos
