#include "dos/process/private_folder.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace dos {
namespace {

std::string temporary_root()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp == '/' ? tmp : "/tmp";
}

std::string prefix_of(std::string_view kind) { return "qb734-" + std::string(kind) + "-"; }

// The process that made a folder, from its name "qb734-KIND-PID-XXXXXX".
std::optional<pid_t> maker_of(std::string_view name, std::string_view prefix)
{
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9) return std::nullopt;
    pid_t pid = 0;
    for (const char ch : name.substr(0, dash)) {
        if (ch < '0' || ch > '9') return std::nullopt;
        pid = pid * 10 + (ch - '0');
    }
    return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

} // namespace

void sweep_stale_private_folders(std::string_view kind)
{
    namespace fs = std::filesystem;
    const std::string prefix = prefix_of(kind);
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(temporary_root(), ec)) {
        const std::string name = entry.path().filename().string();
        const std::optional<pid_t> maker = maker_of(name, prefix);
        if (!maker || *maker == getpid()) continue;
        struct stat st {};
        // Only a real folder of this user, never through a link.
        if (lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
        if (kill(*maker, 0) == 0 || errno != ESRCH) continue; // it runs (or may: not ours to judge)
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

std::optional<std::string> make_private_folder(std::string_view kind)
{
    sweep_stale_private_folders(kind);
    std::string pattern = temporary_root() + "/" + prefix_of(kind) + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    // By the name the kernel gives what is open in it (a TMPDIR through a
    // link is told by where it leads), so that the copies made there are
    // known again by the names their descriptors show.
    char* real = realpath(pattern.c_str(), nullptr);
    if (real == nullptr) return pattern;
    std::string folder(real);
    std::free(real);
    return folder;
}

} // namespace dos
