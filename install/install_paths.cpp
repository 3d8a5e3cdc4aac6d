// The names the installation works with: files in the destination directory,
// the names a backup must not take, and the byte-for-byte check that a copy
// arrived whole.
#include "dos/drive/drive_table.hpp"
#include "dos/names/dos_path.hpp"
#include "dos/services/dos.hpp"
#include "install/install.hpp"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Drive C's files that a backup would destroy or lose: CONFIG.SYS itself,
// the new CONFIG.SYS being assembled, and the self-test's pair, which the
// next start deletes.
constexpr std::string_view reserved_names[] = {"CONFIG.SYS", "QB4RVX.8@Z", "QB8@Z.M3Q", "QB8@Z.M5Q"};

// A path as DOS resolves it, with the rules of every other DOS service: the
// drive upper-cased, names cut to 8.3, "." and ".." on the name alone. None
// for a path without a drive letter, or one DOS answers "path not found" or
// "invalid drive" for (".." above the root among them), which names no file.
std::optional<dos::DosPath> resolved(const char* path)
{
    dos::DosPath parsed;
    if (dos::parse_path(path, parsed) != dos::DosError::none || parsed.drive == 0) return std::nullopt;
    return parsed;
}

} // namespace

bool path_in_install_dir(char* out, std::size_t size, const char* name)
{
    const std::size_t length = std::strlen(install_dir);
    const bool ends_with_separator = length > 0 && install_dir[length - 1] == '\\';
    const int written = std::snprintf(out, size, "%s%s%s", install_dir, ends_with_separator ? "" : "\\", name);
    return written >= 0 && static_cast<std::size_t>(written) < size;
}

int16_t names_reserved_file(const char* path)
{
    const std::optional<dos::DosPath> file = resolved(path);
    if (!file || file->drive != 'C' || file->components.size() != 1) return 0;
    for (std::string_view reserved : reserved_names) {
        if (file->name() == reserved) return 1;
    }
    return 0;
}

int16_t same_dos_file(const char* first_path, const char* second_path)
{
    const std::optional<dos::DosPath> first = resolved(first_path);
    const std::optional<dos::DosPath> second = resolved(second_path);
    if (!first || !second) return 0;
    return first->drive == second->drive && first->components == second->components ? 1 : 0;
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
