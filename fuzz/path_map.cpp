// DOS path → host path on any DOS path, over a tree with traps: symlinks out of
// every drive, from drive C: into D:, up from the current directory, a loop
// and a dangling one, one in a folder that cannot be listed (a trap only when
// not run as root: root lists any folder), and D: mounted through a symlink. Whenever a host path
// comes back it must lie in the root of the drive it names (the current
// directory for a path without one): lexically, and by what its longest
// existing part resolves to. With wildcard_last the last component is a
// pattern, not looked up, so what must resolve inside is its folder.
// Every input is tried both ways.
#include "dos/host.hpp"
#include "fuzz/support.hpp"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = fuzz::fs;

std::string c_root, d_root, current_root;

void make_tree()
{
    const fs::path top = fuzz::scratch_folder("qb734-fuzz-paths");
    for (const char* dir : {"c/QBMEM/Sub", "c/lower/Mixed", "c/NOREAD", "d/DATA", "work/FILES", "outside/inner"}) {
        fs::create_directories(top / dir);
    }
    for (const char* file : {"c/QBMEM/QMM.SYS", "c/QBMEM/Sub/deep.txt", "c/Config.sys", "c/config.SYS",
                             "c/lower/Mixed/x", "c/NOREAD/IN.TXT", "d/DATA/X.TXT", "work/FILES/A.TXT",
                             "outside/secret.txt", "outside/SECRET.TXT"}) {
        fuzz::write_file(top / file, "bytes");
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
    static fs::path unlisted = top / "c/NOREAD";
    fs::permissions(unlisted, fs::perms::owner_write | fs::perms::owner_exec);
    std::atexit([] {
        std::error_code ignored; // before the folder goes
        fs::permissions(unlisted, fs::perms::owner_all, ignored);
    });
    // From one drive into another.
    fs::create_directory_symlink(top / "d/DATA", top / "c/TOD");
    fs::create_symlink(top / "d/DATA/X.TXT", top / "c/QBMEM/TOD.TXT");
    fs::create_directory_symlink("../c", top / "d/TOC");
    // Inside the drive: allowed.
    fs::create_directory_symlink("QBMEM", top / "c/LINK");
    fs::create_directory_symlink("..", top / "c/QBMEM/BACK");
    // Out of the current directory.
    fs::create_directory_symlink("..", top / "work/UP");
    fs::create_directory_symlink(top / "c", top / "work/TOC");
    // D: is mounted through a symlink to its folder.
    fs::create_directory_symlink(top / "d", top / "d-mount");

    dos::reset_drives();
    dos::set_drive('C', (top / "c").string());
    dos::set_drive('D', (top / "d-mount").string());
    fs::current_path(top / "work");
    c_root = fs::canonical(top / "c").string();
    d_root = fs::canonical(top / "d").string();
    current_root = fs::canonical(top / "work").string();
}

bool lexically_inside(std::string_view path, std::string_view root)
{
    if (path == root) return true;
    if (path.size() <= root.size() + 1 || path.substr(0, root.size()) != root || path[root.size()] != '/') return false;
    // Below the root only names: none empty, "." or "..".
    std::string_view rest = path.substr(root.size() + 1);
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        if (name.empty() || name == "." || name == "..") return false;
        if (slash == std::string_view::npos) return true;
        rest = rest.substr(slash + 1);
    }
}

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The longest part of path that exists (as an entry, symlinks not followed)
// must resolve, and inside the root.
void check_resolves_inside(const std::string& path, const std::string& root, std::string_view input)
{
    std::string probe = path;
    struct stat st {};
    while (lstat(probe.c_str(), &st) != 0) {
        if (probe.size() <= root.size()) fuzz::finding("the drive's root does not exist", input, probe);
        probe = folder_of(probe);
    }
    char resolved[PATH_MAX];
    if (!realpath(probe.c_str(), resolved)) fuzz::finding("an existing part does not resolve", input, probe);
    if (!lexically_inside(resolved, root)) {
        fuzz::finding("the host path resolves outside its root", input,
                      "host path: " + path + "\n  " + probe + " -> " + resolved + " (root " + root + ")");
    }
}

void check(std::string_view input, dos::PathOptions options)
{
    dos::PathError error = dos::PathError::none;
    const std::optional<std::string> host = dos::host_path(input, &error, options);

    const bool has_drive = input.size() >= 2 && input[1] == ':';
    std::optional<std::string> root;
    if (!has_drive) root = current_root;
    else if (input[0] == 'c' || input[0] == 'C') root = c_root;
    else if (input[0] == 'd' || input[0] == 'D') root = d_root;

    if (!host) {
        if (error == dos::PathError::none) fuzz::finding("refused without a reason", input);
        if (!root && error != dos::PathError::invalid_drive) fuzz::finding("an absent drive is not invalid_drive", input);
        return;
    }
    if (error != dos::PathError::none) fuzz::finding("a host path came back with an error", input);
    if (!root) fuzz::finding("a host path came back on a drive that is not mounted", input, *host);
    if (dos::path_root(input) != root) fuzz::finding("path_root is not the drive's root", input);
    if (!lexically_inside(*host, *root)) fuzz::finding("the host path lies outside its root", input, *host);

    const bool pattern_last = options.wildcard_last && *host != *root;
    check_resolves_inside(pattern_last ? folder_of(*host) : *host, *root, input);
    if (*host == *root) return;

    // The last name is DOS's: 8.3, upper case, canonical already.
    const std::string last = host->substr(host->rfind('/') + 1);
    const std::optional<std::string> again = dos::canonical_name(last, options.wildcard_last);
    if (!pattern_last) {
        // A name found on the host keeps its host spelling; only a name that is new must be canonical.
        struct stat st {};
        if (lstat(host->c_str(), &st) != 0 && again != last) fuzz::finding("a new name is not canonical", input, *host);
        return;
    }
    if (again != last) fuzz::finding("the pattern is not canonical", input, last);
    // A pattern matches a name its wildcards stand for, and "*.*" matches it too.
    std::string name = last;
    for (char& ch : name) {
        if (ch == '*' || ch == '?') ch = 'A';
    }
    if (!dos::wildcard_match(last, name)) fuzz::finding("a pattern does not match a name it stands for", input, last + " / " + name);
    if (!dos::wildcard_match("*.*", name)) fuzz::finding("*.* does not match a name", input, name);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::make_arguments_absolute(argc, argv);
    make_tree();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(input, {});
    check(input, {.wildcard_last = true});
    return 0;
}
