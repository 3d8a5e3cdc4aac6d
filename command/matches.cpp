#include "command/matches.hpp"
#include "command/line.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace command {

bool is_directory(const std::string& host_path)
{
    struct stat st {};
    return stat(host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const std::string& host_path)
{
    struct stat st {};
    return stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool resolves_inside(const std::string& host_path, const std::string& root)
{
    char resolved[PATH_MAX];
    if (!realpath(host_path.c_str(), resolved)) return false;
    const std::string_view path = resolved;
    if (path == root) return true;
    const std::size_t length = root.back() == '/' ? root.size() - 1 : root.size();
    return path.size() > length && path.compare(0, length, root, 0, length) == 0 && path[length] == '/';
}

std::string join_dos(std::string_view dir, std::string_view name)
{
    std::string out(dir);
    if (!out.empty() && out.back() != '\\' && out.back() != ':') out += '\\';
    return out + std::string(name);
}

std::vector<Entry> dos_entries(const std::string& host_dir)
{
    struct DirCloser {
        void operator()(DIR* d) const { closedir(d); }
    };
    std::vector<Entry> entries;
    std::unique_ptr<DIR, DirCloser> handle(opendir(host_dir.c_str()));
    if (!handle) return entries;
    while (const dirent* entry = readdir(handle.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::optional<std::string> canonical = dos::canonical_name(name);
        if (canonical && *canonical == upper(name)) entries.push_back({*canonical, std::string(name)});
    }
    // Sorted so that, of names differing only in case, the one the path
    // mapping finds first comes first (an exact, upper-case, match sorts low).
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.dos_name != b.dos_name ? a.dos_name < b.dos_name : a.host_name < b.host_name;
    });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const Entry& a, const Entry& b) { return a.dos_name == b.dos_name; }),
                  entries.end());
    return entries;
}

namespace {

std::string host_dir_of(const std::string& host_path)
{
    const std::size_t slash = host_path.rfind('/');
    return slash == 0 ? "/" : host_path.substr(0, slash);
}


void add_matching(Expansion& result, const std::string& root, const std::string& host_dir, std::string_view pattern)
{
    for (const Entry& entry : dos_entries(host_dir)) {
        const std::string path = host_dir + (host_dir.back() == '/' ? "" : "/") + entry.host_name;
        if (dos::wildcard_match(pattern, entry.dos_name) && is_regular(path) && resolves_inside(path, root)) {
            result.files.push_back({entry.dos_name, path});
        }
    }
}

} // namespace

Expansion expand_files(std::string_view argument, bool directories_expand)
{
    Expansion result;
    const std::optional<std::string> root = dos::path_root(argument, &result.error);
    if (!root) return result;
    const std::size_t cut = argument.find_last_of("\\:");
    const std::string_view last = cut == std::string_view::npos ? argument : argument.substr(cut + 1);
    if (dos::has_wildcards(last)) {
        const std::optional<std::string> host = dos::host_path(argument, &result.error, {.wildcard_last = true});
        if (!host) return result;
        result.pattern = true;
        const std::size_t slash = host->rfind('/');
        add_matching(result, *root, host_dir_of(*host), host->substr(slash + 1));
        return result;
    }
    const std::optional<std::string> host = dos::host_path(argument, &result.error);
    if (!host) return result;
    if (is_directory(*host)) {
        if (directories_expand) {
            result.pattern = true;
            add_matching(result, *root, *host, "*.*");
        }
        return result;
    }
    if (is_regular(*host)) {
        const std::size_t slash = host->rfind('/');
        result.files.push_back({*dos::canonical_name(host->substr(slash + 1)), *host});
    }
    return result;
}

} // namespace command
