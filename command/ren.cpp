// REN/RENAME: a new name for a file or directory in its own directory.
#include "command/arguments.hpp"
#include "command/commands.hpp"
#include "command/console.hpp"
#include "command/matches.hpp"

namespace command {

int ren_command(const Line& line)
{
    const auto params = parameters(line, 2, 2);
    if (!params) return 1;
    const std::string& old_name = (*params)[0];
    const std::string& new_name = (*params)[1];
    if (new_name.find_first_of("\\:") != std::string::npos) {
        say("Invalid parameter");
        return 1;
    }
    dos::Located from;
    const dos::DosError error = dos::locate(old_name, from);
    if (error == dos::DosError::invalid_drive) {
        say(dos::message(error));
        return 1;
    }
    const std::optional<std::string> name = dos::canonical_name(new_name);
    // A device name is no file to rename, nor a name to give.
    if (error != dos::DosError::none || from.path.is_root() || !name || dos::is_device_name(from.path.name()) ||
        dos::is_device_name(*name) || from.drive->rename(from.path, from.path.parent().child(*name)) != dos::DosError::none) {
        say("Duplicate file name or file not found");
        return 1;
    }
    return 0;
}

} // namespace command
