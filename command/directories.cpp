// MKDIR/MD and RMDIR/RD.
#include "command/arguments.hpp"
#include "command/commands.hpp"
#include "command/console.hpp"
#include "command/matches.hpp"

namespace command {
namespace {

// The drive and path of a directory argument, or false after the DOS
// message for a drive that does not exist.
bool directory_path(const std::string& argument, dos::Located& where, dos::DosError& error)
{
    error = dos::locate(argument, where);
    if (error == dos::DosError::invalid_drive) say(dos::message(error));
    return error != dos::DosError::invalid_drive;
}

} // namespace

int mkdir_command(const Line& line)
{
    const auto params = parameters(line, 1, 1);
    if (!params) return 1;
    dos::Located where;
    dos::DosError error;
    if (!directory_path((*params)[0], where, error)) return 1;
    // A device name is no directory (make_dir refuses it too).
    if (error != dos::DosError::none || where.path.is_root() || dos::is_device_name(where.path.name()) ||
        where.drive->make_dir(where.path) != dos::DosError::none) {
        say("Unable to create directory");
        return 1;
    }
    return 0;
}

int rmdir_command(const Line& line)
{
    const auto params = parameters(line, 1, 1);
    if (!params) return 1;
    dos::Located where;
    dos::DosError error;
    if (!directory_path((*params)[0], where, error)) return 1;
    // The root of a drive (or the current directory) is never removed.
    if (error != dos::DosError::none || where.path.is_root() || where.drive->remove_dir(where.path) != dos::DosError::none) {
        say("Invalid path, not directory,");
        say("or directory not empty");
        return 1;
    }
    return 0;
}

} // namespace command
