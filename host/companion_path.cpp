/*
 * Finds a helper program by following the link to the running executable and trying two places
 * relative to its folder.
 */
#include "host/companion_path.hpp"

#include <filesystem>
#include <system_error>

namespace host {

std::string companion_program(const std::string& name)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return name;
    const fs::path beside = executable.parent_path() / name;
    // An executable at /usr/bin/qb734 gives /usr/libexec/qb734/ here.
    const fs::path installed = executable.parent_path().parent_path() / "libexec" / "qb734" / name;
    if (!fs::exists(beside, error) && fs::exists(installed, error)) return installed.string();
    return beside.string();
}

} // namespace host
