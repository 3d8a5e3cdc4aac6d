/*
 * Finds command.com by following the link to the running executable and trying two places relative
 * to its folder.
 */
#include "host/interpreter_path.hpp"

#include <filesystem>
#include <system_error>

namespace host {

std::string interpreter_beside_executable()
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    // Without a readable link there is no folder to start from, so the bare name is returned.
    if (error) return "command.com";
    const fs::path beside = executable.parent_path() / "command.com";
    const fs::path installed = executable.parent_path().parent_path() / "libexec" / "qb734" / "command.com";
    if (!fs::exists(beside, error) && fs::exists(installed, error)) return installed.string();
    return beside.string();
}

} // namespace host
