// DOS path → host path, confined to the drive's directory (or the current
// directory for a path without a drive).
#include "dos/host.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace dos {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string upper_ascii(std::string_view text)
{
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return out;
}

// The host entry of dir whose name is canonical, case-blind: an exact match
// first, then the first in sorted order.
std::optional<std::string> find_entry(const std::string& dir, const std::string& canonical)
{
    DirHandle handle(opendir(dir.c_str()));
    if (!handle) return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* entry = readdir(handle.get())) {
        const std::string_view name = entry->d_name;
        if (name == canonical) return std::string(name);
        if (upper_ascii(name) == canonical && (!best || name < *best)) best = std::string(name);
    }
    return best;
}

std::optional<std::string> real(const std::string& path)
{
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return std::nullopt;
    return std::string(resolved);
}

bool inside(const std::string& path, const std::string& root)
{
    if (path == root) return true;
    const std::string prefix = root.back() == '/' ? root : root + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

std::optional<std::string> fail(PathError* error, PathError reason)
{
    if (error) *error = reason;
    return std::nullopt;
}

std::optional<std::string> current_directory()
{
    char buffer[PATH_MAX];
    if (!getcwd(buffer, sizeof buffer)) return std::nullopt;
    return std::string(buffer);
}

} // namespace

std::optional<std::string> path_root(std::string_view dos_path, PathError* error)
{
    if (error) *error = PathError::none;
    const bool has_drive = dos_path.size() >= 2 && dos_path[1] == ':';
    const std::optional<std::string> root = has_drive ? drive_directory(dos_path[0]) : current_directory();
    if (!root) return fail(error, has_drive ? PathError::invalid_drive : PathError::path_not_found);
    std::optional<std::string> root_real = real(*root);
    if (!root_real) return fail(error, PathError::path_not_found); // the drive's directory vanished
    return root_real;
}

std::optional<std::string> host_path(std::string_view dos_path, PathError* error, PathOptions options)
{
    const std::optional<std::string> root_real = path_root(dos_path, error);
    if (!root_real) return std::nullopt;
    std::string_view rest = dos_path;
    if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);

    // The canonical DOS name: components between backslashes, resolved on
    // the name alone. One leading and one trailing backslash carry no name.
    if (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
    if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
    std::vector<std::string> names;
    while (!rest.empty()) {
        const std::size_t cut = rest.find('\\');
        const std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        const bool last = cut == std::string_view::npos;
        if (!last && rest.empty()) return fail(error, PathError::path_not_found); // "A\\"
        if (part == ".") continue;
        if (part == "..") {
            if (names.empty()) return fail(error, PathError::path_not_found);
            names.pop_back();
            continue;
        }
        std::optional<std::string> name = canonical_name(part, last && options.wildcard_last);
        if (!name) return fail(error, PathError::path_not_found);
        names.push_back(std::move(*name));
    }

    std::string path = *root_real;
    std::string deepest = path; // the deepest part that exists on the host
    bool existing = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool pattern = options.wildcard_last && i + 1 == names.size();
        std::optional<std::string> found = existing && !pattern ? find_entry(path, names[i]) : std::nullopt;
        path += (path.back() == '/' ? "" : "/") + found.value_or(names[i]);
        // A folder that may be searched but not listed still holds what it
        // holds: a name not found there that exists all the same counts too.
        struct stat st {};
        existing = existing && (found.has_value() || (!pattern && lstat(path.c_str(), &st) == 0));
        if (existing) deepest = path;
    }
    // A symlink may point anywhere: what exists must resolve inside the root.
    const std::optional<std::string> deepest_real = real(deepest);
    if (!deepest_real || !inside(*deepest_real, *root_real)) return fail(error, PathError::path_not_found);
    return path;
}

} // namespace dos
