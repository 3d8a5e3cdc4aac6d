// DIR: a directory listing for a person looking at a drive.
#include "command/arguments.hpp"
#include "command/commands.hpp"
#include "command/console.hpp"
#include "command/matches.hpp"
#include "command/session.hpp"

#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace command {
namespace {

std::string entry_line(const Entry& entry, const struct stat& st)
{
    const std::size_t dot = entry.dos_name.find('.');
    const std::string base = entry.dos_name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : entry.dos_name.substr(dot + 1);
    std::tm when {};
    localtime_r(&st.st_mtime, &when);
    const int hour = when.tm_hour % 12 == 0 ? 12 : when.tm_hour % 12;
    char size[16];
    if (S_ISDIR(st.st_mode)) {
        std::snprintf(size, sizeof size, "%-9s", "<DIR>");
    } else {
        std::snprintf(size, sizeof size, "%9lld", static_cast<long long>(st.st_size));
    }
    char text[96];
    std::snprintf(text, sizeof text, "%-8s %-3s %s %02d-%02d-%02d %2d:%02d%c", base.c_str(), ext.c_str(), size,
                  when.tm_mon + 1, when.tm_mday, when.tm_year % 100, hour, when.tm_min, when.tm_hour < 12 ? 'a' : 'p');
    return text;
}

} // namespace

int dir_command(const Line& line)
{
    const auto params = parameters(line, 0, 1);
    if (!params) return 1;
    const std::string argument = params->empty() ? std::string(".") : (*params)[0];

    // A directory lists all of it; anything else is a name or a pattern.
    dos::PathError error = dos::PathError::none;
    std::optional<std::string> dir = dos::host_path(argument, &error);
    std::string pattern = "*.*";
    if (!dir || !is_directory(*dir)) {
        dir = dos::host_path(argument, &error, {.wildcard_last = true});
        if (dir) {
            const std::size_t slash = dir->rfind('/');
            pattern = dir->substr(slash + 1);
            *dir = slash == 0 ? "/" : dir->substr(0, slash);
        }
    }
    if (error == dos::PathError::invalid_drive) {
        say("Invalid drive specification");
        return 1;
    }
    say("");
    say(" Directory of " + session::directory_heading(argument));
    say("");
    int files = 0;
    long long bytes = 0;
    const std::optional<std::string> root = dos::path_root(argument);
    if (dir && root && is_directory(*dir)) {
        for (const Entry& entry : dos_entries(*dir)) {
            const std::string path = *dir + "/" + entry.host_name;
            struct stat st {};
            if (!dos::wildcard_match(pattern, entry.dos_name) || !resolves_inside(path, *root) || stat(path.c_str(), &st) != 0)
                continue;
            say(entry_line(entry, st));
            ++files;
            if (!S_ISDIR(st.st_mode)) bytes += st.st_size;
        }
    }
    if (files == 0) {
        say("File not found");
        return 1;
    }
    struct statvfs vfs {};
    const long long free_bytes = statvfs(dir->c_str(), &vfs) == 0 ? static_cast<long long>(vfs.f_bavail) * static_cast<long long>(vfs.f_frsize) : 0;
    char text[96];
    std::snprintf(text, sizeof text, "%9d file(s) %14lld bytes", files, bytes);
    say(text);
    std::snprintf(text, sizeof text, "%25lld bytes free", free_bytes);
    say(text);
    return 0;
}

} // namespace command
