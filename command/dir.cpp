// DIR: a directory listing for a person looking at a drive.
#include "command/arguments.hpp"
#include "command/commands.hpp"
#include "command/console.hpp"
#include "command/matches.hpp"
#include "command/session.hpp"

#include <cstdio>
#include <ctime>

namespace command {
namespace {

std::string entry_line(const dos::FileInfo& entry)
{
    const std::size_t dot = entry.name.find('.');
    const std::string base = entry.name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : entry.name.substr(dot + 1);
    std::tm when {};
    localtime_r(&entry.modified, &when);
    const int hour = when.tm_hour % 12 == 0 ? 12 : when.tm_hour % 12;
    char size[24];
    if (entry.directory) {
        std::snprintf(size, sizeof size, "%-9s", "<DIR>");
    } else {
        std::snprintf(size, sizeof size, "%9llu", static_cast<unsigned long long>(entry.size));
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
    dos::Located where;
    dos::DosError error = dos::locate(argument, where);
    dos::DosPath dir = where.path;
    std::string pattern = "*.*";
    dos::FileInfo info;
    if (error != dos::DosError::none || where.drive->stat(where.path, info) != dos::DosError::none || !info.directory) {
        error = dos::locate(argument, where, true);
        if (error == dos::DosError::none && !where.path.is_root()) {
            pattern = where.path.name();
            dir = where.path.parent();
        }
    }
    if (error == dos::DosError::invalid_drive) {
        say(dos::message(error));
        return 1;
    }
    say("");
    say(" Directory of " + session::directory_heading(argument));
    say("");
    std::vector<dos::FileInfo> entries;
    if (error == dos::DosError::none && where.drive->list(dir, pattern, entries) == dos::DosError::access_denied) {
        say("Access denied"); // a folder that cannot be read is not an empty one
        return 1;
    }
    unsigned long long bytes = 0;
    for (const dos::FileInfo& entry : entries) {
        say(entry_line(entry));
        bytes += entry.size;
    }
    if (entries.empty()) {
        say("File not found");
        return 1;
    }
    dos::DiskSpace space;
    where.drive->free_space(space);
    char text[96];
    std::snprintf(text, sizeof text, "%9zu file(s) %14llu bytes", entries.size(), bytes);
    say(text);
    std::snprintf(text, sizeof text, "%25llu bytes free", static_cast<unsigned long long>(space.free_bytes));
    say(text);
    return 0;
}

} // namespace command
