// The names the installation works with: files in the destination directory,
// the names a backup must not take, and the byte-for-byte check that a copy
// arrived whole.
#include "dos/drive/drive_table.hpp"
#include "dos/services/dos.hpp"
#include "install/install.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Drive C's files that a backup would destroy or lose: CONFIG.SYS itself,
// the new CONFIG.SYS being assembled, and the self-test's pair, which the
// next start deletes.
constexpr std::string_view reserved_names[] = {"CONFIG.SYS", "QB4RVX.8@Z", "QB8@Z.M3Q", "QB8@Z.M5Q"};

char ascii_upper(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 0x20) : ch; }

// One name as DOS stores it: cut to 8.3 and upper-cased. False for a name
// DOS refuses (no base name, or a second dot), which can name no file.
bool stored_name(std::string_view name, std::string& out)
{
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (base.empty() || ext.find('.') != std::string_view::npos) return false;
    out.clear();
    for (char ch : base.substr(0, 8)) out += ascii_upper(ch);
    if (!ext.empty()) {
        out += '.';
        for (char ch : ext.substr(0, 3)) out += ascii_upper(ch);
    }
    return true;
}

} // namespace

bool path_in_install_dir(char* out, std::size_t size, const char* name)
{
    const std::size_t length = std::strlen(install_dir);
    const bool ends_with_separator = length > 0 && install_dir[length - 1] == '\\';
    const int written = std::snprintf(out, size, "%s%s%s", install_dir, ends_with_separator ? "" : "\\", name);
    return written >= 0 && static_cast<std::size_t>(written) < size;
}

namespace {

// A path as DOS resolves its names: the drive letter upper-cased, then the
// names below the root, where "." is the directory itself, ".." its parent
// (never above the root), and an empty name between backslashes names
// nothing. False for a path without a drive or with a name DOS refuses.
bool resolved_names(const char* path, char& drive, std::vector<std::string>& names)
{
    if (path[0] == '\0' || path[1] != ':') return false;
    drive = ascii_upper(path[0]);
    names.clear();
    std::string_view rest(path + 2);
    while (!rest.empty()) {
        const std::size_t cut = rest.find('\\');
        const std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!names.empty()) names.pop_back();
            continue;
        }
        std::string name;
        if (!stored_name(part, name)) return false;
        names.push_back(std::move(name));
    }
    return true;
}

} // namespace

int16_t names_reserved_file(const char* path)
{
    char drive = 0;
    std::vector<std::string> names;
    if (!resolved_names(path, drive, names) || drive != 'C' || names.size() != 1) return 0;
    for (std::string_view reserved : reserved_names) {
        if (names[0] == reserved) return 1;
    }
    return 0;
}

int16_t same_dos_file(const char* first_path, const char* second_path)
{
    char first_drive = 0;
    char second_drive = 0;
    std::vector<std::string> first_names;
    std::vector<std::string> second_names;
    if (!resolved_names(first_path, first_drive, first_names) || !resolved_names(second_path, second_drive, second_names))
        return 0;
    return first_drive == second_drive && first_names == second_names ? 1 : 0;
}

int16_t one_file_on_the_host(const char* first_path, const char* second_path)
{
    dos::Located first;
    dos::Located second;
    dos::FileId first_id;
    dos::FileId second_id;
    if (dos::locate(first_path, first) != dos::DosError::none || dos::locate(second_path, second) != dos::DosError::none)
        return 0;
    if (first.drive->identity(first.path, first_id) != dos::DosError::none ||
        second.drive->identity(second.path, second_id) != dos::DosError::none)
        return 0;
    return first_id == second_id ? 1 : 0;
}

int16_t files_match(const char* first_path, const char* second_path)
{
    return compare_files(first_path, second_path) == FileComparison::same ? 1 : 0;
}

FileComparison compare_files(const char* first_path, const char* second_path)
{
    DosFile* first = dos_fopen(first_path, "rb");
    DosFile* second = dos_fopen(second_path, "rb");
    bool same = first != nullptr && second != nullptr;
    // A file that is not there differs; one that is there and cannot be opened is unknown.
    bool unreadable = (first == nullptr && file_exists(first_path) == 0) || (second == nullptr && file_exists(second_path) == 0);
    // A block at a time: a read falls short of a whole block only at the end.
    constexpr std::size_t BLOCK = 65536;
    std::vector<char> a(same ? BLOCK : 0);
    std::vector<char> b(same ? BLOCK : 0);
    while (same) {
        const std::size_t got_a = dos_fread(a.data(), BLOCK, first);
        const std::size_t got_b = dos_fread(b.data(), BLOCK, second);
        if (got_a != got_b || std::memcmp(a.data(), b.data(), got_a) != 0) same = false;
        if (got_a < BLOCK || got_b < BLOCK) break;
    }
    // An end of file met through a read error proves nothing either way.
    if (first && second && (dos_ferror(first) || dos_ferror(second))) unreadable = true;
    if (first) dos_fclose(first);
    if (second) dos_fclose(second);
    if (unreadable) return FileComparison::unreadable;
    return same ? FileComparison::same : FileComparison::differ;
}

std::uint64_t bytes_to_copy(const char* path)
{
    DosFile* file = dos_fopen(path, "rb");
    if (file == nullptr) return 1;
    std::uint64_t size = 0;
    char block[4096];
    for (std::size_t got; (got = dos_fread(block, sizeof block, file)) > 0;) size += got;
    dos_fclose(file);
    return size > 0 ? size : 1;
}

bool names_a_folder(const char* path)
{
    const int16_t attributes = file_attributes(path);
    return attributes != -1 && (attributes & DOS_ATTRIBUTE_DIRECTORY) != 0;
}
