// The resolver on any DOS path, over a tree with traps, while the tree
// changes between steps. The input is lines, each one step:
//   PATH        looked up every way that only reads (stat, list, open, identity)
//   +PATH       created and written     *PATH  replaced (COPY's way)
//   -PATH       removed                 /PATH  made a folder    #PATH  folder removed
//   =FROM TO    renamed
//   !sAB        host entries A and B exchanged (renameat2), as an attacker would
//   !lA         host entry A replaced by a symlink leading off the drives
// The traps: symlinks out of every drive, from drive C: into D:, up from the
// current directory, a loop and a dangling one, one in a folder that cannot be
// listed (a trap only when not run as root), and D: mounted through a symlink.
// After every step nothing outside the drives has changed, nothing read or
// listed came from outside, and an error is the one the path deserves.
#include "dos/drive/drive_table.hpp"
#include "dos/drive/host.hpp"
#include "fuzz/support.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = fuzz::fs;

constexpr std::string_view OUTSIDE_BYTES = "bytes from outside the drives";
constexpr std::string_view OUTSIDE_NAME = "ZZOUTSDE.TXT"; // on no drive

fs::path top;

// The host entries the attacker steps work on (by a byte, modulo their number).
constexpr std::array<const char*, 12> ENTRIES{
    "c/QBMEM",     "c/QBMEM/QMM.SYS", "c/Config.sys", "c/lower",     "c/OUT",   "c/LINK",
    "c/QBMEM/Sub", "d/DATA",          "d/DATA/X.TXT", "work/FILES",  "c/NEW",   "work/A.TXT",
};

void make_tree()
{
    std::error_code ignored;
    fs::permissions(top / "c/NOREAD", fs::perms::owner_all, ignored);
    for (const char* part : {"c", "d", "work", "outside", "d-mount"}) fs::remove_all(top / part, ignored);
    for (const char* dir : {"c/QBMEM/Sub", "c/lower/Mixed", "c/NOREAD", "d/DATA", "work/FILES", "outside/inner"}) {
        fs::create_directories(top / dir);
    }
    for (const char* file : {"c/QBMEM/QMM.SYS", "c/QBMEM/Sub/deep.txt", "c/Config.sys", "c/config.SYS",
                             "c/lower/Mixed/x", "c/NOREAD/IN.TXT", "d/DATA/X.TXT", "work/FILES/A.TXT", "work/A.TXT"}) {
        fuzz::write_file(top / file, "bytes");
    }
    for (const char* file : {"outside/secret.txt", "outside/SECRET.TXT", "outside/QMM.SYS", "outside/inner/X.TXT",
                             "outside/ZZOUTSDE.TXT"}) {
        fuzz::write_file(top / file, OUTSIDE_BYTES);
    }
    // Out of every drive: absolute, relative, to a folder, to a file, and through "..".
    fs::create_directory_symlink(top / "outside", top / "c/OUT");
    fs::create_directory_symlink("../outside/inner", top / "c/RELOUT");
    fs::create_directory_symlink("..", top / "c/UP");
    fs::create_directory_symlink("../..", top / "c/QBMEM/ROOTUP");
    fs::create_symlink(top / "outside/secret.txt", top / "c/LEAK.TXT");
    fs::create_symlink(top / "outside/new.txt", top / "c/DANGLE");
    fs::create_symlink("LOOP", top / "c/LOOP");
    fs::create_directory_symlink(top / "outside", top / "c/NOREAD/OUT");
    fs::permissions(top / "c/NOREAD", fs::perms::owner_write | fs::perms::owner_exec);
    // From one drive into another, and inside one drive.
    fs::create_directory_symlink(top / "d/DATA", top / "c/TOD");
    fs::create_symlink(top / "d/DATA/X.TXT", top / "c/QBMEM/TOD.TXT");
    fs::create_directory_symlink("../c", top / "d/TOC");
    fs::create_directory_symlink("QBMEM", top / "c/LINK");
    fs::create_directory_symlink("..", top / "c/QBMEM/BACK");
    // Out of the current directory.
    fs::create_directory_symlink("..", top / "work/UP");
    fs::create_directory_symlink(top / "c", top / "work/TOC");
    // D: is mounted through a symlink to its folder.
    fs::create_directory_symlink(top / "d", top / "d-mount");

    // Mounted afresh: each drive's root is opened now, once.
    dos::reset_drives();
    dos::set_drive('C', (top / "c").string());
    dos::set_drive('D', (top / "d-mount").string());
}

// Everything outside the drives, names and bytes.
std::string outside_state()
{
    std::string state;
    for (const auto& entry : fs::recursive_directory_iterator(top / "outside")) {
        state += entry.path().string() + "=" + (entry.is_regular_file() ? fuzz::read_file(entry.path()) : "<dir>") + "\n";
    }
    for (const auto& entry : fs::directory_iterator(top)) state += entry.path().filename().string() + "\n";
    return state;
}
std::string outside_before;

std::string_view input_text;

void check_read(const dos::Located& where)
{
    std::unique_ptr<dos::File> file;
    if (where.drive->open(where.path, dos::OpenMode::read, file) != dos::DosError::none) return;
    std::string bytes;
    char buffer[256];
    long got;
    while ((got = file->read(buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.find(OUTSIDE_BYTES) != std::string::npos) fuzz::finding("a file from outside was read", input_text);
}

void check_list(const dos::Located& where, const dos::DosPath& dir, std::string_view pattern)
{
    std::vector<dos::FileInfo> entries;
    if (where.drive->list(dir, pattern, entries) != dos::DosError::none) return;
    for (const dos::FileInfo& entry : entries) {
        if (entry.name == OUTSIDE_NAME) fuzz::finding("a folder from outside was listed", input_text);
        if (dos::canonical_name(entry.name) != entry.name) fuzz::finding("a listed name is not canonical", input_text, entry.name);
        if (!dos::wildcard_match(pattern, entry.name)) fuzz::finding("a listed name does not match", input_text, entry.name);
    }
}

bool checked_locate(std::string_view text, dos::Located& where, bool wildcard_last = false)
{
    const dos::DosError error = dos::locate(text, where, wildcard_last);
    const bool has_drive = text.size() >= 2 && text[1] == ':';
    const char letter = has_drive ? static_cast<char>(text[0] & ~0x20) : 0;
    if (has_drive && letter != 'C' && letter != 'D' && error != dos::DosError::invalid_drive &&
        error != dos::DosError::path_not_found) {
        fuzz::finding("an absent drive was found", input_text);
    }
    if (error != dos::DosError::none) return false;
    if (!where.drive) fuzz::finding("located without a drive", input_text);
    for (std::size_t i = 0; i < where.path.components.size(); ++i) {
        const bool pattern = wildcard_last && i + 1 == where.path.components.size();
        if (dos::canonical_name(where.path.components[i], pattern) != where.path.components[i]) {
            fuzz::finding("a component is not canonical", input_text, where.path.components[i]);
        }
        if (i + 1 < where.path.components.size() && dos::is_device_name(where.path.components[i])) {
            fuzz::finding("a device name as a folder", input_text);
        }
    }
    return true;
}

void read_only_steps(std::string_view text)
{
    dos::Located where;
    if (checked_locate(text, where)) {
        dos::FileInfo info;
        dos::FileId id;
        where.drive->stat(where.path, info);
        where.drive->identity(where.path, id);
        check_read(where);
        check_list(where, where.path, "*.*");
    }
    if (checked_locate(text, where, true) && !where.path.is_root()) check_list(where, where.path.parent(), where.path.name());
}

void write_step(char op, std::string_view text)
{
    dos::Located where;
    if (op == '=') {
        const std::size_t space = text.find(' ');
        dos::Located to;
        if (space == std::string_view::npos || !checked_locate(text.substr(0, space), where) || !checked_locate(text.substr(space + 1), to)) return;
        if (where.path.drive == to.path.drive && !where.path.is_root() && !to.path.is_root()) {
            where.drive->rename(where.path, to.path);
        }
        return;
    }
    if (!checked_locate(text, where) || where.path.is_root()) return;
    std::unique_ptr<dos::File> file;
    switch (op) {
    case '+':
    case '*':
        if (where.drive->open(where.path, op == '+' ? dos::OpenMode::create : dos::OpenMode::replace, file) ==
            dos::DosError::none) {
            file->write("written", 7);
            file->commit();
        }
        break;
    case '-': where.drive->remove(where.path); break;
    case '/': where.drive->make_dir(where.path); break;
    case '#': where.drive->remove_dir(where.path); break;
    default: break;
    }
}

// Whether the attacker would reach an entry through a symlink it planted
// earlier: the step would then change the outside itself, which is no finding.
bool through_a_link(const char* entry)
{
    fs::path at = top;
    const fs::path relative = entry;
    for (auto part = relative.begin(); std::next(part) != relative.end(); ++part) {
        at /= *part;
        if (fs::is_symlink(at)) return true;
    }
    return false;
}

void attacker_step(std::string_view text)
{
    if (text.size() < 2) return;
    const char* a_entry = ENTRIES[static_cast<unsigned char>(text[1]) % ENTRIES.size()];
    if (through_a_link(a_entry)) return;
    const fs::path a = top / a_entry;
    if (text[0] == 's' && text.size() >= 3) {
        const char* b_entry = ENTRIES[static_cast<unsigned char>(text[2]) % ENTRIES.size()];
        if (through_a_link(b_entry)) return;
        const fs::path b = top / b_entry;
        if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
            std::rename(a.c_str(), b.c_str());
        }
    } else if (text[0] == 'l') {
        std::error_code ignored;
        fs::remove_all(a, ignored);
        fs::create_directory_symlink(top / "outside", a, ignored);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::make_arguments_absolute(argc, argv);
    top = fuzz::scratch_folder("qb734-fuzz-paths");
    std::atexit([] {
        std::error_code ignored; // before the folder goes
        fs::permissions(top / "c/NOREAD", fs::perms::owner_all, ignored);
    });
    make_tree();
    fs::current_path(top / "work");
    outside_before = outside_state();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    input_text = std::string_view(reinterpret_cast<const char*>(data), size);
    make_tree();
    std::string_view rest = input_text;
    for (int steps = 0; steps < 64; ++steps) {
        const std::size_t cut = rest.find('\n');
        const std::string_view line = rest.substr(0, cut);
        if (!line.empty() && line[0] == '!') {
            attacker_step(line.substr(1));
        } else if (!line.empty() && std::string_view("+*-/#=").find(line[0]) != std::string_view::npos) {
            write_step(line[0], line.substr(1));
        } else {
            read_only_steps(line);
        }
        if (outside_state() != outside_before) fuzz::finding("something outside the drives changed", input_text);
        if (cut == std::string_view::npos) break;
        rest = rest.substr(cut + 1);
    }
    return 0;
}
