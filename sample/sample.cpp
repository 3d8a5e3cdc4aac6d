#include "sample/sample.hpp"

#include "dos/image/mtools.hpp"
#include "dos/names/ascii.hpp"
#include "dos/process/whole_file.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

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
    if (!dos::write_whole_file(path.string(), bytes)) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

constexpr uint32_t SECTOR = 512;
constexpr uint32_t HEADS = 16;
constexpr uint32_t SECTORS_PER_TRACK = 63;

// A cylinder/head/sector triple as a partition entry stores it (3 bytes).
void put_chs(uint8_t* at, uint32_t lba)
{
    uint32_t cylinder = lba / (HEADS * SECTORS_PER_TRACK);
    const uint32_t head = (lba / SECTORS_PER_TRACK) % HEADS;
    const uint32_t sector = lba % SECTORS_PER_TRACK + 1;
    if (cylinder > 1023) cylinder = 1023;
    at[0] = static_cast<uint8_t>(head);
    at[1] = static_cast<uint8_t>(sector | ((cylinder >> 2) & 0xC0));
    at[2] = static_cast<uint8_t>(cylinder & 0xFF);
}

void put_le32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The master boot record of a disk with one primary partition: no boot code,
// the one entry (active, type 04h: FAT16 under 32 MB) and the signature.
std::string master_boot_record(uint32_t first_sector, uint32_t sectors)
{
    std::string mbr(SECTOR, '\0');
    auto* entry = reinterpret_cast<uint8_t*>(mbr.data()) + 446;
    entry[0] = 0x80;
    put_chs(entry + 1, first_sector);
    entry[4] = 0x04;
    put_chs(entry + 5, first_sector + sectors - 1);
    put_le32(entry + 8, first_sector);
    put_le32(entry + 12, sectors);
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    return mbr;
}

bool ran(const dos::Mtools& tools, std::string_view program, const std::vector<std::string>& arguments,
         const std::string& image, std::string& error)
{
    const dos::MtoolsResult result = tools.run(program, arguments);
    if (result.ok()) return true;
    error = "cannot write the sample image " + image + ": " + std::string(program) + " failed" +
            (result.err.empty() ? "" : ": " + result.err.substr(0, result.err.find('\n')));
    return false;
}

// A file of size bytes, all zero, starting with prefix.
bool make_blank_image(const fs::path& image, uint64_t size, const std::string& prefix, std::string& error)
{
    if (!write_file(image, prefix, error)) return false;
    std::error_code ec;
    fs::resize_file(image, size, ec);
    if (ec) error = "cannot write " + image.string() + ": " + ec.message();
    return !ec;
}

// drive_c.img: a 16 MB hard disk, one FAT16 partition from sector 2048 (as
// partitioning tools align it), holding the CONFIG.SYS of drive_c.
bool write_drive_c_image(const fs::path& image, const fs::path& config_sys, std::string& error)
{
    constexpr uint32_t first = 2048;
    constexpr uint32_t sectors = 30720;
    if (!make_blank_image(image, uint64_t{first + sectors} * SECTOR, master_boot_record(first, sectors), error))
        return false;
    const std::optional<dos::Mtools> tools = dos::Mtools::create(image.string(), uint64_t{first} * SECTOR, error);
    if (!tools) return false;
    // Four sectors a cluster: enough clusters for FAT16, as DOS formats a disk this size.
    return ran(*tools, "mformat",
               {"-T", std::to_string(sectors), "-h", std::to_string(HEADS), "-s", std::to_string(SECTORS_PER_TRACK), "-H",
                std::to_string(first), "-c", "4", "-v", "DRIVE_C", "::"},
               image.string(), error) &&
           ran(*tools, "mcopy", {"-D", "o", config_sys.string(), "::/CONFIG.SYS"}, image.string(), error);
}

// utility.img: the disk's files on a 1.44 MB floppy, or a bigger bare volume
// when they do not fit (a module built with sanitizers is large).
bool write_utility_image(const fs::path& image, const fs::path& disk, std::string& error)
{
    std::vector<fs::path> files;
    uint64_t bytes = 0;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(disk, ec)) {
        files.push_back(entry.path());
        bytes += entry.file_size(ec) + 4096;
    }
    std::sort(files.begin(), files.end());
    const bool floppy = bytes < 1400 * 1024;
    const uint64_t size = floppy ? 1474560 : (bytes * 5 / 4 / (1024 * 1024) + 2) * 1024 * 1024;
    if (!make_blank_image(image, size, "", error)) return false;
    const std::optional<dos::Mtools> tools = dos::Mtools::create(image.string(), 0, error);
    if (!tools) return false;
    const std::vector<std::string> format =
        floppy ? std::vector<std::string>{"-f", "1440", "-v", "UTILITY", "::"}
               : std::vector<std::string>{"-T", std::to_string(size / SECTOR), "-h", "64", "-s", "32", "-v", "UTILITY", "::"};
    if (!ran(*tools, "mformat", format, image.string(), error)) return false;
    for (const fs::path& file : files) {
        const std::string upper = dos::upper_ascii(file.filename().string());
        if (!ran(*tools, "mcopy", {"-D", "o", file.string(), "::/" + upper}, image.string(), error)) return false;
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
    if (!write_file(drive_c / "CONFIG.SYS", "FILES=20\r\nBUFFERS=15\r\nDEVICE=C:\\DOS\\ANSI.SYS\r\n", error)) return false;
    // The same two as disk images, as PC emulators keep them.
    return write_drive_c_image(fs::path(dir) / "drive_c.img", drive_c / "CONFIG.SYS", error) &&
           write_utility_image(fs::path(dir) / "utility.img", disk, error);
}
