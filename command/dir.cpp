// DIR: a directory listing for a person looking at a drive, laid out as
// DOS lays it out (dir_format.hpp); /W for names only, five to a line.
#include "command/arguments.hpp"
#include "command/commands.hpp"
#include "command/console.hpp"
#include "command/dir_format.hpp"
#include "command/matches.hpp"
#include "command/session.hpp"
#include "dos/names/ascii.hpp"
#include "dos/names/names.hpp"

namespace command {
namespace {

bool has_switch(const Line& line, std::string_view name)
{
    for (const Word& word : line.words) {
        if (word.is_switch && dos::upper_ascii(word.text) == name) return true;
    }
    return false;
}

// A folder below the root holds "." and ".." as DOS keeps them, listed first
// when the pattern takes them ("*.*" does, "*.SYS" does not).
void add_dot_entries(dos::Drive& drive, const dos::DosPath& dir, const std::string& pattern,
                     std::vector<dos::FileInfo>& entries)
{
    // Both are dots and blanks in the 11 places a pattern is matched in, and
    // no pattern holds a dot or a blank there: "." stands for either.
    if (dir.is_root() || !dos::wildcard_match(pattern, ".")) return;
    dos::FileInfo folder;
    if (drive.stat(dir, folder) != dos::DosError::none || !folder.directory) return;
    dos::FileInfo dot;
    dot.directory = true;
    dot.modified = folder.modified;
    dot.name = "..";
    entries.insert(entries.begin(), dot);
    dot.name = ".";
    entries.insert(entries.begin(), dot);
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
    const std::string heading = session::directory_heading(argument);
    dos::VolumeInfo volume;
    if (where.drive) where.drive->volume(volume);
    say("");
    for (const std::string& text : volume_lines(heading[0], volume)) say(text);
    say(" Directory of " + heading);
    say("");
    std::vector<dos::FileInfo> entries;
    if (error == dos::DosError::none) {
        if (where.drive->list(dir, pattern, entries) == dos::DosError::access_denied) {
            say("Access denied"); // a folder that cannot be read is not an empty one
            return 1;
        }
        add_dot_entries(*where.drive, dir, pattern, entries);
    }
    if (entries.empty()) {
        say("File not found");
        return 1;
    }
    unsigned long long bytes = 0;
    for (const dos::FileInfo& entry : entries) bytes += entry.size;
    if (has_switch(line, "/W")) {
        for (const std::string& text : wide_lines(entries)) say(text);
    } else {
        for (const dos::FileInfo& entry : entries) say(entry_line(entry));
    }
    dos::DiskSpace space;
    where.drive->free_space(space);
    for (const std::string& text : total_lines(entries.size(), bytes, space.free_bytes)) say(text);
    return 0;
}

} // namespace command
