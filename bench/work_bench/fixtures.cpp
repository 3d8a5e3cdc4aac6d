/*
 * Builds the files and folders that timed installations run on and puts a drive back to its start
 * between runs. Large files go through BlockWriter, whose byte count tells the generators when to
 * stop. make_drive stores the starting CONFIG.SYS beside the drive and ends with reset_drive,
 * which copies it in; a run then calls reset_drive, installs, and calls check_installed. Contents
 * come from counters and fixed seeds, so equal arguments give equal bytes.
 */
#include "bench/work_bench/fixtures.hpp"
#include "bench/work_bench/spawn.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace work_bench {
namespace {

namespace fs = std::filesystem;

// Index i names the same driver here and in INSTALLED_NAMES: lower case on the utility disk, upper
// case once installed. check_installed pairs them by position, so change both together.
constexpr std::array<const char*, 4> DRIVER_NAMES = {"qmm.sys", "qdisk.sys", "qspool.exe", "qmml.sys"};
constexpr std::array<const char*, 4> INSTALLED_NAMES = {"QMM.SYS", "QDISK.SYS", "QSPOOL.EXE", "QMML.SYS"};
const std::string DRIVER_LINE = "device = c:\\qbmem\\qmm.sys \r\n";

// Writes in blocks of 1 MiB, so that making 100 MB costs a fraction of a second.
class BlockWriter {
public:
    explicit BlockWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb"))
    {
        if (file_ == nullptr) throw std::runtime_error("cannot write " + path);
        buffer_.reserve(1 << 20);
    }
    ~BlockWriter() { close(); }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    void put(std::string_view bytes)
    {
        buffer_.append(bytes);
        if (buffer_.size() >= (1u << 20)) flush();
    }
    // Counts the bytes still in the buffer too, so a loop that stops at a size does not overshoot
    // by what has yet to be flushed.
    std::uintmax_t written() const { return written_ + buffer_.size(); }
    void close()
    {
        if (file_ == nullptr) return;
        flush();
        std::fclose(file_);
        file_ = nullptr;
    }

private:
    void flush()
    {
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            throw std::runtime_error("cannot write a fixture file");
        written_ += buffer_.size();
        buffer_.clear();
    }
    std::FILE* file_;
    std::string buffer_;
    std::uintmax_t written_ = 0;
};

void write_pseudo_random(const std::string& path, std::uintmax_t bytes, std::uint64_t seed)
{
    BlockWriter out(path);
    // Setting the lowest bit keeps the state from being zero, which xorshift could never leave.
    std::uint64_t state = seed | 1;
    std::string block(1 << 16, '\0');
    while (out.written() < bytes) {
        for (std::size_t i = 0; i < block.size(); i += 8) {
            state ^= state << 13; // xorshift64
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(block.data() + i, &state, 8);
        }
        // The last block is cut to what is left: for 100,000 bytes, 65,536 and then 34,464.
        out.put(std::string_view(block).substr(0, std::min<std::uintmax_t>(block.size(), bytes - out.written())));
    }
}

void touch(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot make " + path.string());
    ::close(fd);
}

std::string first_bytes(const fs::path& path, std::size_t count)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    // A file shorter than count gives a shorter string, so the comparison in check_installed fails
    // instead of looking at padding.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

} // namespace

std::string make_sample(const std::string& qb734, const std::string& folder)
{
    const Finished made = run({{qb734, "--sample", folder}, "", ""});
    if (!WIFEXITED(made.status) || WEXITSTATUS(made.status) != 0)
        throw std::runtime_error("qb734 --sample " + folder + ": " + describe_status(made.status));
    return folder + "/disk";
}

std::string make_disk_with_big_drivers(const std::string& disk, const std::string& folder, std::uintmax_t bytes)
{
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(disk)) {
        fs::copy_file(entry.path(), folder / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
    std::uint64_t seed = 0x9E3779B97F4A7C15u;
    for (const char* name : DRIVER_NAMES) write_pseudo_random(folder + "/" + name, bytes, seed++);
    return folder;
}

Drive make_drive(const std::string& folder, const std::string& config, std::size_t files)
{
    Drive drive{folder + "/c", folder + "/CONFIG.SYS.start"};
    fs::create_directories(drive.folder);
    fs::copy_file(config, drive.start_config, fs::copy_options::overwrite_existing);
    touch(drive.folder + "/AUTOEXEC.BAT");
    touch(drive.folder + "/README.TXT");
    char name[32];
    // Starts at 3 for the three named files: with files = 5 this adds F0000003.DAT and
    // F0000004.DAT. CONFIG.SYS itself arrives with reset_drive below.
    for (std::size_t i = 3; i < files; ++i) {
        std::snprintf(name, sizeof name, "/F%07zu.DAT", i);
        touch(drive.folder + name);
    }
    reset_drive(drive);
    return drive;
}

void write_long_config(const std::string& path, std::uintmax_t bytes)
{
    BlockWriter out(path);
    char line[96];
    for (unsigned long n = 0; out.written() < bytes; ++n) {
        // Tested first because 999, 1999 and so on leave 3 when divided by 4 and would otherwise
        // become BUFFERS lines.
        if (n % 1000 == 999) std::snprintf(line, sizeof line, "DEVICE=C:\\OLD%lu\\QMM.SYS /FRAME=D000\r\n", n);
        else if (n % 4 == 0) std::snprintf(line, sizeof line, "DEVICEHIGH=C:\\DRIVERS\\DEV%07lu.SYS /Q\r\n", n);
        else if (n % 4 == 1) std::snprintf(line, sizeof line, "FILES=%lu\r\n", 20 + n % 200);
        else if (n % 4 == 2) std::snprintf(line, sizeof line, "REM line %lu of a long CONFIG.SYS\r\n", n);
        else std::snprintf(line, sizeof line, "BUFFERS=%lu,8\r\n", 10 + n % 90);
        out.put(line);
    }
}

void write_one_line_config(const std::string& path, std::uintmax_t bytes)
{
    BlockWriter out(path);
    out.put("REM ");
    // Two bytes are held back for the CR LF, so the total comes to bytes exactly: for 10, REM and
    // its space, four x and the line end.
    const std::string filler(1 << 16, 'x');
    while (out.written() + 2 < bytes) out.put(std::string_view(filler).substr(0, std::min<std::uintmax_t>(filler.size(), bytes - 2 - out.written())));
    out.put("\r\n");
}

void reset_drive(const Drive& drive)
{
    fs::remove(drive.folder + "/CONFIG.BAK");
    fs::remove_all(drive.folder + "/QBMEM");
    fs::copy_file(drive.start_config, drive.folder + "/CONFIG.SYS", fs::copy_options::overwrite_existing);
    // Comes after the copy so that the restored CONFIG.SYS is written out too. syncfs needs just
    // some descriptor on the file system; if the folder cannot be opened, the flush is skipped.
    const int fd = ::open(drive.folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        syncfs(fd);
        ::close(fd);
    }
}

void check_installed(const Drive& drive, const std::string& disk)
{
    const std::string config = drive.folder + "/CONFIG.SYS";
    if (first_bytes(config, DRIVER_LINE.size()) != DRIVER_LINE)
        throw std::runtime_error(config + " does not begin with the driver line");
    for (std::size_t i = 0; i < DRIVER_NAMES.size(); ++i) {
        const fs::path copy = fs::path(drive.folder) / "QBMEM" / INSTALLED_NAMES[i];
        std::error_code error;
        // A missing copy sets error instead of throwing, and error is read after the call that
        // sets it. A driver missing from the utility disk throws from file_size itself.
        if (fs::file_size(copy, error) != fs::file_size(fs::path(disk) / DRIVER_NAMES[i]) || error)
            throw std::runtime_error(copy.string() + " is missing or not whole");
    }
}

bool same_bytes(const std::string& a, const std::string& b)
{
    // cmp exits with 0 for equal files alone, so a difference and an unreadable file both give
    // false.
    return run({{"cmp", "-s", "--", a, b}, "", ""}).status == 0;
}

} // namespace work_bench
