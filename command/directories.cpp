// MKDIR/MD and RMDIR/RD.
#include "command/arguments.hpp"
#include "command/commands.hpp"
#include "command/console.hpp"
#include "command/matches.hpp"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace command {
namespace {

// The host directory for a DOS directory argument, or nullopt after the
// DOS message for a drive that does not exist.
std::optional<std::string> directory_path(const std::string& argument, bool& bad_drive)
{
    dos::PathError error = dos::PathError::none;
    std::optional<std::string> host = dos::host_path(argument, &error);
    bad_drive = error == dos::PathError::invalid_drive;
    if (bad_drive) say("Invalid drive specification");
    return host;
}

bool is_root(const std::string& argument, const std::string& host)
{
    const std::optional<std::string> root = dos::path_root(argument);
    char resolved[PATH_MAX];
    return root && realpath(host.c_str(), resolved) && *root == resolved;
}

} // namespace

int mkdir_command(const Line& line)
{
    const auto params = parameters(line, 1, 1);
    if (!params) return 1;
    bool bad_drive = false;
    const std::optional<std::string> host = directory_path((*params)[0], bad_drive);
    if (bad_drive) return 1;
    if (!host || mkdir(host->c_str(), 0777) != 0) {
        say("Unable to create directory");
        return 1;
    }
    return 0;
}

int rmdir_command(const Line& line)
{
    const auto params = parameters(line, 1, 1);
    if (!params) return 1;
    bool bad_drive = false;
    const std::optional<std::string> host = directory_path((*params)[0], bad_drive);
    if (bad_drive) return 1;
    // The root of a drive (or the current directory) is never removed.
    if (!host || is_root((*params)[0], *host) || rmdir(host->c_str()) != 0) {
        say("Invalid path, not directory,");
        say("or directory not empty");
        return 1;
    }
    return 0;
}

} // namespace command
