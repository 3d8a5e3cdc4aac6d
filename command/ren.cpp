// REN/RENAME: a new name for a file or directory in its own directory.
#include "command/arguments.hpp"
#include "command/commands.hpp"
#include "command/console.hpp"
#include "command/matches.hpp"

#include "dos/dos.hpp"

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
    dos::PathError error = dos::PathError::none;
    dos::host_path(old_name, &error);
    if (error == dos::PathError::invalid_drive) {
        say("Invalid drive specification");
        return 1;
    }
    const std::size_t cut = old_name.find_last_of("\\:");
    const std::string target = cut == std::string::npos ? new_name : old_name.substr(0, cut + 1) + new_name;
    if (dos::has_wildcards(old_name) || dos::has_wildcards(new_name) ||
        rename_file(old_name.c_str(), target.c_str()) != 0) {
        say("Duplicate file name or file not found");
        return 1;
    }
    return 0;
}

} // namespace command
