// DEL and ERASE: files by name or wildcard; directories are never touched,
// and nothing ever asks for confirmation.
#include "command/arguments.hpp"
#include "command/commands.hpp"
#include "command/console.hpp"
#include "command/matches.hpp"

namespace command {

int del_command(const Line& line)
{
    const auto params = parameters(line, 1, 1);
    if (!params) return 1;
    const Expansion found = expand_files((*params)[0], false);
    if (!drive_message(found.error).empty()) {
        say(drive_message(found.error));
        return 1;
    }
    if (found.files.empty()) {
        say("File not found");
        return 1;
    }
    int status = 0;
    for (const Match& file : found.files) {
        // A read-only file stays, as on DOS.
        if (found.drive->remove(file.path) != dos::DosError::none) {
            say("Access denied");
            status = 1;
        }
    }
    return status;
}

} // namespace command
