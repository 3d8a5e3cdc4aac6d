// Disk images for tests, made with mkfs.fat and sfdisk and checked with
// fsck.fat and mtools run by the test itself, outside the drive.
#pragma once
#include "dos/image/partition_table.hpp"
#include "dos/names/dos_path.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace image_tools {

namespace fs = std::filesystem;

struct ToolRun {
    int status = -1;
    std::string output; // stdout and stderr together
};

// A host tool, by fork/exec; stdin from input_file when given.
inline ToolRun run(const std::vector<std::string>& args, const std::string& input_file = "", const std::vector<std::string>& env = {})
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = ::open(input_file.empty() ? "/dev/null" : input_file.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(pipe_fds[1], 1);
        dup2(pipe_fds[1], 2);
        close(pipe_fds[0]);
        for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    ToolRun result;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

constexpr uint64_t MIB = 1024 * 1024;

inline void make_floppy(const fs::path& image)
{
    fs::remove(image);
    ASSERT_EQ(run({"mkfs.fat", "-C", "-F", "12", image.string(), "1440"}).status, 0);
}

// A disk of size_mib with the partitions of the sfdisk script; the FAT
// partitions formatted FAT16 (or FAT32 with one sector per cluster).
inline void make_disk(const fs::path& image, uint64_t size_mib, const std::string& script,
               const std::vector<std::pair<uint64_t, uint64_t>>& fat16_at /* start sector, sectors */, int fat_bits = 16)
{
    fs::resize_file(image, 0);
    fs::resize_file(image, size_mib * MIB);
    const fs::path script_file = image.string() + ".sfdisk";
    scratch::write_file(script_file, script);
    const ToolRun partitioned = run({"sfdisk", "-q", image.string()}, script_file.string());
    ASSERT_EQ(partitioned.status, 0) << partitioned.output;
    for (const auto& [start, sectors] : fat16_at) {
        std::vector<std::string> mkfs{"mkfs.fat", "-F", std::to_string(fat_bits), "--offset", std::to_string(start)};
        if (fat_bits == 32) mkfs.insert(mkfs.end(), {"-s", "1"});
        mkfs.insert(mkfs.end(), {image.string(), std::to_string(sectors / 2)});
        const ToolRun made = run(mkfs);
        ASSERT_EQ(made.status, 0) << made.output;
    }
}

inline void make_fat16_disk(const fs::path& image)
{
    std::ofstream(image.string(), std::ios::binary).close();
    make_disk(image, 16, "label: dos\nstart=2048, size=30720, type=6\n", {{2048, 30720}});
}

inline void make_fat32_disk(const fs::path& image)
{
    std::ofstream(image.string(), std::ios::binary).close();
    make_disk(image, 48, "label: dos\nstart=2048, size=90112, type=c\n", {{2048, 90112}}, 32);
}

// The volume's bytes as a file of their own, for fsck.fat (which reads no
// partition table), and back.
inline fs::path extract_volume(const fs::path& image, const dos::VolumeLocation& where)
{
    const fs::path volume = image.string() + ".volume";
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(where.offset));
    std::string bytes(where.size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    scratch::write_file(volume, bytes);
    return volume;
}

inline void put_volume_back(const fs::path& image, const dos::VolumeLocation& where, const fs::path& volume)
{
    const std::string bytes = scratch::read_file(volume);
    std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(where.offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline ToolRun fsck(const fs::path& image, const dos::VolumeLocation& where, bool repair = false)
{
    const fs::path volume = extract_volume(image, where);
    ToolRun result = run({"fsck.fat", repair ? "-a" : "-n", volume.string()});
    if (repair) put_volume_back(image, where, volume);
    fs::remove(volume);
    return result;
}

// fsck.fat's findings beyond its banner and summary lines.
inline std::vector<std::string> complaints(const ToolRun& fsck_run)
{
    std::vector<std::string> found;
    std::istringstream lines(fsck_run.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.starts_with("fsck.fat ") || line.find(" files, ") != std::string::npos ||
            line == "Leaving filesystem unchanged." || line.starts_with("Performing changes.") || line.starts_with("Checking ") ||
            line == "*** Filesystem was changed ***" || line == "Writing changes.") // what -a says after a repair
            continue;
        found.push_back(line);
    }
    return found;
}

inline bool only_lost_clusters(const ToolRun& fsck_run)
{
    for (const std::string& line : complaints(fsck_run))
        if (!line.starts_with("Reclaimed ")) return false;
    return true;
}

inline std::string image_argument(const fs::path& image, const dos::VolumeLocation& where)
{
    return image.string() + "@@" + std::to_string(where.offset);
}

// mtools run by the test itself, as a user would, with long names allowed.
inline ToolRun mtools(const std::string& program, const fs::path& image, const dos::VolumeLocation& where,
           std::vector<std::string> args)
{
    args.insert(args.begin(), {program, "-i", image_argument(image, where)});
    return run(args, "", {"MTOOLS_NO_VFAT=0", "MTOOLS_SKIP_CHECK=0"});
}

inline std::optional<std::string> mtype(const fs::path& image, const dos::VolumeLocation& where, const std::string& path)
{
    const ToolRun typed = mtools("mtype", image, where, {"::" + path});
    if (typed.status != 0) return std::nullopt;
    return typed.output;
}


// A path on the drive under test, from its root.
inline dos::DosPath path_of(std::vector<std::string> components) { return dos::DosPath{'C', std::move(components)}; }

// A bare 1.44 MB floppy volume, as make_floppy writes it.
inline const dos::VolumeLocation FLOPPY{0, 1440 * 1024, 0};

} // namespace image_tools
