// CD/CHDIR: shows or changes a drive's current directory.
#include "command/commands.hpp"
#include "command/console.hpp"
#include "command/session.hpp"

#include <vector>

namespace command {
namespace {

// "CD.." and "CD\" as DOS takes them: the path may stick to the command word.
std::string attached_path(const Line& line)
{
    // The prefix is matched in name but cut from raw_name, so both must hold the command word at
    // the same place. "CD.." gives "..", and a plain "CD" gives an empty string.
    for (std::string_view name : {"CHDIR", "CD"}) {
        if (line.name.starts_with(name)) return line.raw_name.substr(name.size());
    }
    return "";
}

bool is_drive_alone(std::string_view path) { return path.size() == 2 && path[1] == ':'; }

} // namespace

int chdir_command(const Line& line)
{
    std::vector<std::string> paths;
    // An attached path counts as a parameter, so "CD.. GAMES" is refused as too many.
    if (std::string attached = attached_path(line); !attached.empty()) paths.push_back(std::move(attached));
    for (const Word& word : line.words) {
        if (!word.is_switch) paths.push_back(word.text);
    }
    if (paths.size() > 1) {
        say("Too many parameters");
        return 1;
    }
    if (paths.empty()) {
        say(session::current_directory(session::current_drive()));
        return 0;
    }
    const std::string& path = paths[0];
    // "D:" alone shows that drive's directory and changes nothing, while "D:\" goes on to
    // change_directory. The drive is checked before its directory is asked for.
    if (is_drive_alone(path)) {
        if (!session::drive_exists(path[0])) {
            say("Invalid drive specification");
            return 1;
        }
        say(session::current_directory(path[0]));
        return 0;
    }
    switch (session::change_directory(path)) {
    case session::ChangeResult::changed:
        return 0;
    case session::ChangeResult::invalid_drive:
        say("Invalid drive specification");
        return 1;
    case session::ChangeResult::invalid_directory:
        break;
    }
    say("Invalid directory");
    return 1;
}

} // namespace command
