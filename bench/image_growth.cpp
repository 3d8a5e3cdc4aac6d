// Figures, not pass or fail: where an image's cost could grow with its size.
// A whole installation (qb734 --headless, the sample's utility disk) onto
// FAT32 images of 512 MB, 8 GB and 30 GB (sparse, 4 KB clusters), each beside
// the floor of the same run (the same files written by mtools alone); onto a
// 512 MB one whose root already holds 60,000 files, beside the one with none;
// and the start and end of qb734 on a crafted sparse 2 TB volume whose FAT
// claims a quarter of a billion clusters (seconds and peak memory).
// Rounds are paired: each round runs every row once, in turn, so that a
// machine under load slows all rows alike. Median and range are printed.
// Usage: image_growth [ROUNDS] [--bin DIR] (default 5; DIR holds the qb734
// to measure, default this program's own folder).
#include "bench/quiet_run.hpp"
#include "bench/workspace.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const DRIVERS[] = {"qmm.sys", "qdisk.sys", "qspool.exe", "qmml.sys"};
constexpr unsigned long long MIB = 1024 * 1024;
constexpr int CROWD = 60000;

using Outcome = bench::RunOutcome;

// Runs argv (looked up on PATH) with its output thrown away.
Outcome run(const std::vector<std::string>& args, const std::string& dir = "", const std::string& input = "")
{
    return bench::run_quietly(args, dir, input);
}

Outcome must(const Outcome& outcome, const char* what)
{
    if (outcome.status == 0) return outcome;
    std::fprintf(stderr, "image_growth: %s failed (status %d)\n", what, outcome.status);
    std::exit(1);
}

void put_le(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value, int width)
{
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_le(const uint8_t* p, int width)
{
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

void write_at(int fd, uint64_t offset, const void* data, std::size_t size)
{
    if (pwrite(fd, data, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) {
        std::fprintf(stderr, "image_growth: cannot write the image\n");
        std::exit(1);
    }
}

// files ordinary empty entries ("F0000000.TXT"...) in the root of a fresh
// FAT32 volume, written directly (mtools would take minutes): the root's
// chain grows from cluster 2 into the clusters after it.
void crowd_root(const fs::path& image, int files)
{
    const int fd = ::open(image.c_str(), O_RDWR);
    std::array<uint8_t, 512> boot {};
    if (fd < 0 || pread(fd, boot.data(), boot.size(), 0) != 512) std::exit(1);
    const uint32_t bps = get_le(&boot[11], 2);
    const uint32_t per_cluster = boot[13];
    const uint32_t reserved = get_le(&boot[14], 2);
    const uint32_t fats = boot[16];
    const uint32_t fat_sectors = get_le(&boot[36], 4);
    const uint32_t root = get_le(&boot[44], 4);
    const uint32_t fsinfo = get_le(&boot[48], 2);
    const uint64_t cluster_bytes = static_cast<uint64_t>(bps) * per_cluster;
    const uint64_t data = (reserved + static_cast<uint64_t>(fats) * fat_sectors) * bps;
    const uint64_t slots = static_cast<uint64_t>(files) + 1; // and the end mark
    const uint32_t clusters = static_cast<uint32_t>((slots * 32 + cluster_bytes - 1) / cluster_bytes);
    std::vector<uint8_t> directory(static_cast<std::size_t>(clusters * cluster_bytes), 0);
    for (int i = 0; i < files; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%07dTXT", i);
        std::memcpy(&directory[static_cast<std::size_t>(i) * 32], name, 11);
        directory[static_cast<std::size_t>(i) * 32 + 11] = 0x20;
        put_le(directory, static_cast<std::size_t>(i) * 32 + 24, (44u << 9) | (1u << 5) | 1u, 2); // 2024-01-01
    }
    // The chain: root, root + 1, ... (all free after mkfs.fat), then its end.
    std::vector<uint8_t> links(static_cast<std::size_t>(clusters) * 4);
    for (uint32_t i = 0; i < clusters; ++i)
        put_le(links, static_cast<std::size_t>(i) * 4, i + 1 == clusters ? 0x0FFFFFFFu : root + i + 1, 4);
    for (uint32_t copy = 0; copy < fats; ++copy)
        write_at(fd, (reserved + static_cast<uint64_t>(copy) * fat_sectors) * bps + static_cast<uint64_t>(root) * 4,
                 links.data(), links.size());
    write_at(fd, data + static_cast<uint64_t>(root - 2) * cluster_bytes, directory.data(), directory.size());
    // The free count and the next-free hint are now unknown.
    const std::array<uint8_t, 8> unknown {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    write_at(fd, static_cast<uint64_t>(fsinfo) * bps + 488, unknown.data(), unknown.size());
    fsync(fd);
    close(fd);
}

// A sparse FAT32 volume of size_mib with 4 KB clusters (what mkfs.fat gives
// a 30 GB disk), CONFIG.SYS in its root, and optionally a crowded root.
void make_fat32(const fs::path& image, unsigned long long size_mib, const fs::path& config_sys, int crowd = 0)
{
    fs::remove(image);
    std::ofstream(image).close();
    fs::resize_file(image, size_mib * MIB);
    must(run({"mkfs.fat", "-F", "32", "-s", "8", "-S", "512", image.string()}), "mkfs.fat");
    if (crowd > 0) crowd_root(image, crowd);
    must(run({"mcopy", "-i", image.string(), config_sys.string(), "::/CONFIG.SYS"}), "mcopy CONFIG.SYS");
    const int fd = ::open(image.c_str(), O_RDONLY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// A 2 TB sparse file whose boot sector describes a FAT32 volume of 2^28 - 11
// clusters of 8 KB: a FAT of a gigabyte, all of it holes but its first entries.
void make_crafted(const fs::path& image)
{
    fs::remove(image);
    std::ofstream(image).close();
    const uint64_t sectors = 0xFFFFFFFFull;
    fs::resize_file(image, sectors * 512);
    const uint32_t per_cluster = 16;
    const uint32_t reserved = 32;
    const uint32_t clusters = 0x0FFFFFF5u;
    const uint32_t fat_sectors = static_cast<uint32_t>((static_cast<uint64_t>(clusters) + 2) * 4 / 512 + 1);
    std::vector<uint8_t> boot(512, 0);
    const uint8_t jump[] = {0xEB, 0x58, 0x90};
    std::memcpy(boot.data(), jump, 3);
    std::memcpy(&boot[3], "MSWIN4.1", 8);
    put_le(boot, 11, 512, 2);
    boot[13] = static_cast<uint8_t>(per_cluster);
    put_le(boot, 14, reserved, 2);
    boot[16] = 1;
    boot[21] = 0xF8;
    put_le(boot, 32, static_cast<uint32_t>(sectors), 4);
    put_le(boot, 36, fat_sectors, 4);
    put_le(boot, 44, 2, 4);
    put_le(boot, 48, 1, 2);
    boot[66] = 0x29;
    std::memcpy(&boot[71], "CRAFTED    FAT32   ", 19);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    std::vector<uint8_t> fat(12, 0);
    put_le(fat, 0, 0x0FFFFFF8u, 4);
    put_le(fat, 4, 0x0FFFFFFFu, 4);
    put_le(fat, 8, 0x0FFFFFFFu, 4); // the root, one cluster
    const int fd = ::open(image.c_str(), O_RDWR);
    if (fd < 0) std::exit(1);
    write_at(fd, 0, boot.data(), boot.size());
    write_at(fd, static_cast<uint64_t>(reserved) * 512, fat.data(), fat.size());
    close(fd);
}

struct Row {
    std::string label;
    std::vector<double> values;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string range(std::vector<double> values, const char* format)
{
    std::sort(values.begin(), values.end());
    char text[64];
    char low[24];
    char high[24];
    std::snprintf(low, sizeof low, format, values.front());
    std::snprintf(high, sizeof high, format, values.back());
    std::snprintf(text, sizeof text, "%s-%s", low, high);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bin") == 0 && i + 1 < argc)
            bin = argv[++i];
        else
            rounds = std::max(1, std::atoi(argv[i]));
    }
    const std::string qb734 = (bin / "qb734").string();
    bench::Workspace space("qb734-image-growth");
    const fs::path work = space.path();
    must(run({qb734, "--sample", (work / "sample").string()}), "qb734 --sample");
    const fs::path disk = work / "sample" / "disk";
    const fs::path config_sys = work / "sample" / "drive_c" / "CONFIG.SYS";
    const fs::path keys = work / "install.keys";
    std::ofstream(keys) << "Down Enter Enter Space Down Enter\n";
    const fs::path quit = work / "quit.keys";
    std::ofstream(quit) << "Esc\n";
    const fs::path image = work / "drive_c.img";

    auto install = [&](const fs::path& target) {
        return must(run({qb734, "--headless", "--keys", keys.string(), "-q", "--drive", "C=" + target.string()}, disk.string()),
                    "qb734 on an image")
            .seconds;
    };
    auto floor = [&](const fs::path& target) {
        const auto start = Clock::now();
        const std::string at = target.string();
        must(run({"mcopy", "-i", at, config_sys.string(), "::/CONFIG.BAK"}), "mcopy");
        must(run({"mmd", "-i", at, "::/QBMEM"}), "mmd");
        for (const char* name : DRIVERS) {
            std::string upper = name;
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            must(run({"mcopy", "-i", at, (disk / name).string(), "::/QBMEM/" + upper}), "mcopy");
        }
        must(run({"mcopy", "-o", "-i", at, config_sys.string(), "::/CONFIG.SYS"}), "mcopy");
        return std::chrono::duration<double>(Clock::now() - start).count();
    };

    const std::vector<std::pair<unsigned long long, std::string>> sizes = {
        {512, "512 MB"}, {8192, "8 GB"}, {30720, "30 GB"}};
    std::map<std::string, std::vector<double>> seconds;
    std::vector<double> crafted_seconds;
    std::vector<double> crafted_mib;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& [size, name] : sizes) {
            make_fat32(image, size, config_sys);
            seconds["floor " + name].push_back(floor(image));
            make_fat32(image, size, config_sys);
            seconds["qb734 " + name].push_back(install(image));
        }
        make_fat32(image, 512, config_sys, CROWD);
        seconds["floor crowded"].push_back(floor(image));
        make_fat32(image, 512, config_sys, CROWD);
        seconds["qb734 crowded"].push_back(install(image));
        make_crafted(image);
        const Outcome opened = run({qb734, "--headless", "--keys", quit.string(), "-q", "--drive", "C=" + image.string()},
                                   disk.string());
        crafted_seconds.push_back(opened.seconds);
        crafted_mib.push_back(static_cast<double>(opened.peak_kib) / 1024.0);
    }
    fs::remove(image);

    std::printf("A whole installation on FAT32 images (4 KB clusters), %d paired rounds: median (range)\n\n", rounds);
    std::printf("%-38s %8s %15s %10s %12s\n", "drive C:", "seconds", "range", "x floor", "x 512 MB");
    const double base = median(seconds["qb734 512 MB"]);
    for (const auto& [size, name] : sizes) {
        const auto& f = seconds["floor " + name];
        const auto& q = seconds["qb734 " + name];
        std::vector<double> ratios;
        std::vector<double> growth;
        for (std::size_t i = 0; i < q.size(); ++i) {
            ratios.push_back(q[i] / f[i]);
            growth.push_back(q[i] / seconds["qb734 512 MB"][i]);
        }
        std::printf("%-38s %8.3f %15s\n", (name + ", mtools alone (floor)").c_str(), median(f), range(f, "%.3f").c_str());
        std::printf("%-38s %8.3f %15s %10s %12s\n", (name + ", qb734").c_str(), median(q), range(q, "%.3f").c_str(),
                    range(ratios, "%.2f").c_str(), range(growth, "%.2f").c_str());
    }
    (void)base;
    const auto& none = seconds["qb734 512 MB"];
    const auto& crowded = seconds["qb734 crowded"];
    std::vector<double> against_none;
    for (std::size_t i = 0; i < crowded.size(); ++i) against_none.push_back(crowded[i] / none[i]);
    std::printf("\n%-38s %8s %15s %10s\n", "512 MB FAT32, 60,000 files in the root", "seconds", "range", "x none");
    std::printf("%-38s %8.3f %15s\n", "mtools alone (floor)", median(seconds["floor crowded"]),
                range(seconds["floor crowded"], "%.3f").c_str());
    std::printf("%-38s %8.3f %15s %10s\n", "qb734", median(crowded), range(crowded, "%.3f").c_str(),
                range(against_none, "%.2f").c_str());
    std::printf("\n%-38s %8.3f %15s   peak %.1f MiB (%s)\n", "crafted 2 TB volume: start and end", median(crafted_seconds),
                range(crafted_seconds, "%.3f").c_str(), median(crafted_mib), range(crafted_mib, "%.1f").c_str());
    return 0;
}
