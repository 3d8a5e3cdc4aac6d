#include "sample/sample.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

struct StandIn {
    std::string_view name;
    std::string_view what;
};

constexpr std::array<StandIn, 4> driver_files = {{
    {"qmm.sys", "the expanded-memory driver"},
    {"qdisk.sys", "the RAM-disk driver"},
    {"qspool.exe", "the print spooler"},
    {"qmml.sys", "the second memory driver"},
}};

// Binary like the real files: a device-header-like start, NUL and Ctrl-Z bytes
// included, so a copy that is not byte for byte shows.
std::string stand_in_bytes(const StandIn& file)
{
    std::string bytes("\xFF\xFF\xFF\xFF\x00\x80", 6);
    bytes += "QB-734 sample utility disk: stand-in for ";
    bytes += file.what;
    bytes += " (";
    bytes += file.name;
    bytes += "). A real utility disk holds the board's own file.\r\n";
    bytes += std::string("\x1A\x00\x01\x02", 4);
    return bytes;
}

bool write_file(const fs::path& path, const std::string& bytes, std::string& error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

} // namespace

bool write_sample(const std::string& dir, const std::string& module_path, std::string& error)
{
    const fs::path disk = fs::path(dir) / "disk";
    const fs::path drive_c = fs::path(dir) / "drive_c";
    std::error_code ec;
    // Only a missing or empty folder: a sample never replaces what a person keeps there.
    const fs::file_status status = fs::symlink_status(dir, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) {
            error = dir + (fs::is_symlink(status) ? " is a symbolic link" : " exists and is not a folder") +
                    "; give a missing or empty folder";
            return false;
        }
        if (!fs::is_empty(dir, ec) || ec) {
            error = dir + (ec ? " cannot be read: " + ec.message() : " is not empty; give a missing or empty folder");
            return false;
        }
    }
    fs::create_directories(disk, ec);
    if (!ec) fs::create_directories(drive_c, ec);
    if (ec) {
        error = "cannot create " + dir + ": " + ec.message();
        return false;
    }
    for (const StandIn& file : driver_files)
        if (!write_file(disk / file.name, stand_in_bytes(file), error)) return false;

    // The module as a fresh disk has it: under its old name, renamed at the first launch.
    fs::copy_file(module_path, disk / "qb734.exe", ec);
    if (ec) {
        error = "cannot copy the module " + module_path + ": " + ec.message();
        return false;
    }
    fs::permissions(disk / "qb734.exe", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec, ec);

    // A drive C: as a fresh PC would have it, with no earlier installation.
    return write_file(drive_c / "CONFIG.SYS", "FILES=20\r\nBUFFERS=15\r\nDEVICE=C:\\DOS\\ANSI.SYS\r\n", error);
}
