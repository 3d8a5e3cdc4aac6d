// Figures, not pass or fail: a whole installation (qb734 --headless, the
// sample's utility disk) onto drive C: as a 64 MB and a 512 MB partitioned
// FAT16 image, against the same onto a folder drive, against the floor: the
// same files written into the image by mtools alone (one mmd and one mcopy
// a file, as little as any installation through mtools can do).
// Then the same installation onto a 64 MB and a 2 GB disk in each of QEMU's
// formats that qb734 writes (made by qemu-img from the raw disk, untimed),
// beside the raw disk: the conversion to a private raw copy and the renewal
// of the image at the end are what they add.
// Usage: image_bench [ROUNDS] (default 5; the median of each is printed).
#include "bench/quiet_run.hpp"
#include "bench/workspace.hpp"
#include "dos/names/ascii.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const DRIVERS[] = {"qmm.sys", "qdisk.sys", "qspool.exe", "qmml.sys"};
constexpr unsigned long long MIB = 1024 * 1024;
constexpr unsigned long long FIRST_SECTOR = 2048;

// Runs argv (looked up on PATH) with its output thrown away; the exit status.
int run(const std::vector<std::string>& args, const std::string& dir = "", const std::string& input = "")
{
    return bench::run_quietly(args, dir, input).status;
}

// How many processes (and threads) run() of args starts beyond the first,
// counted in a PID namespace of its own, where numbers are given out one
// after another: the first free number once all have ended, less those of the
// namespace's first process, the program itself and the probe. -1 where a
// namespace cannot be made (not root, or user namespaces are off).
int processes_started(const std::vector<std::string>& args, const std::string& dir)
{
    int report[2];
    if (pipe(report) != 0) return -1;
    const pid_t outer = fork();
    if (outer == 0) {
        close(report[0]);
        if (unshare(CLONE_NEWPID) != 0) _exit(1);
        const pid_t first = fork(); // number 1 in the namespace: it reaps whatever is left to it
        if (first == 0) {
            run(args, dir);
            while (wait(nullptr) > 0) {}
            const pid_t probe = fork();
            if (probe == 0) _exit(0);
            waitpid(probe, nullptr, 0);
            const int count = static_cast<int>(probe) - 3;
            if (write(report[1], &count, sizeof count) != sizeof count) _exit(1);
            _exit(0);
        }
        int status = 0;
        waitpid(first, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    close(report[1]);
    int count = -1;
    if (read(report[0], &count, sizeof count) != sizeof count) count = -1;
    close(report[0]);
    waitpid(outer, nullptr, 0);
    return count;
}

void must(int status, const char* what)
{
    if (status == 0) return;
    std::fprintf(stderr, "image_bench: %s failed (status %d)\n", what, status);
    std::exit(1);
}

std::string image_argument(const fs::path& image) { return image.string() + "@@" + std::to_string(FIRST_SECTOR * 512); }

// A fresh disk of size_mib with one FAT16 partition from sector 2048 and the sample's CONFIG.SYS.
void make_image(const fs::path& image, unsigned long long size_mib, const fs::path& config_sys, const fs::path& work)
{
    fs::remove(image);
    std::ofstream(image).close();
    fs::resize_file(image, size_mib * MIB);
    const fs::path script = work / "layout.sfdisk";
    std::ofstream(script) << "label: dos\nstart=" << FIRST_SECTOR << ", type=6\n";
    must(run({"sfdisk", "-q", image.string()}, "", script.string()), "sfdisk");
    const unsigned long long sectors = size_mib * MIB / 512 - FIRST_SECTOR;
    must(run({"mkfs.fat", "-F", "16", "--offset", std::to_string(FIRST_SECTOR), image.string(), std::to_string(sectors / 2)}),
         "mkfs.fat");
    must(run({"mcopy", "-i", image_argument(image), config_sys.string(), "::/CONFIG.SYS"}), "mcopy CONFIG.SYS");
    // What mkfs.fat left dirty is on the disk before the clock starts: the
    // installation's first fdatasync must not pay for it.
    const int fd = ::open(image.c_str(), O_RDONLY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    const std::string qb734 = (here / "qb734").string();
    const bench::Workspace workspace("qb734-image-bench");
    const fs::path work = workspace.path();
    must(run({qb734, "--sample", (work / "sample").string()}), "qb734 --sample");
    const fs::path disk = work / "sample" / "disk";
    const fs::path config_sys = work / "sample" / "drive_c" / "CONFIG.SYS";
    const fs::path keys = work / "install.keys";
    std::ofstream(keys) << "Down Enter Enter Space Down Enter\n";
    const fs::path image = work / "drive_c.img";

    std::printf("A whole installation from the sample's utility disk, median of %d runs\n\n", rounds);
    std::printf("%-34s %10s %12s\n", "drive C:", "seconds", "x mcopy floor");

    // The folder drive, for comparison.
    std::vector<double> folder;
    for (int i = 0; i < rounds; ++i) {
        const fs::path c = work / "folder_c";
        fs::remove_all(c);
        fs::create_directories(c);
        fs::copy_file(config_sys, c / "CONFIG.SYS");
        const auto start = Clock::now();
        must(run({qb734, "--headless", "--keys", keys.string(), "-q", "--drive", "C=" + c.string()}, disk.string()),
             "qb734 on a folder");
        folder.push_back(seconds_since(start));
    }
    std::printf("%-34s %10.3f %12s\n", "a host folder, qb734", median(folder), "");

    for (const unsigned long long size : {64ull, 512ull}) {
        std::vector<double> floor;
        std::vector<double> whole;
        for (int i = 0; i < rounds; ++i) {
            make_image(image, size, config_sys, work);
            const std::string target = image_argument(image);
            auto start = Clock::now();
            must(run({"mcopy", "-i", target, config_sys.string(), "::/CONFIG.BAK"}), "mcopy");
            must(run({"mmd", "-i", target, "::/QBMEM"}), "mmd");
            for (const char* name : DRIVERS) {
                must(run({"mcopy", "-i", target, (disk / name).string(), "::/QBMEM/" + dos::upper_ascii(name)}), "mcopy");
            }
            must(run({"mcopy", "-o", "-i", target, config_sys.string(), "::/CONFIG.SYS"}), "mcopy");
            floor.push_back(seconds_since(start));

            make_image(image, size, config_sys, work);
            start = Clock::now();
            must(run({qb734, "--headless", "--keys", keys.string(), "-q", "--drive", "C=" + image.string()}, disk.string()),
                 "qb734 on an image");
            whole.push_back(seconds_since(start));
        }
        const double floor_time = median(floor);
        const std::string label = std::to_string(size) + " MB FAT16 image, mcopy alone";
        std::printf("%-34s %10.3f %12.2f\n", label.c_str(), floor_time, 1.0);
        const std::string qb_label = std::to_string(size) + " MB FAT16 image, qb734";
        std::printf("%-34s %10.3f %12.2f\n", qb_label.c_str(), median(whole), median(whole) / floor_time);
    }
    make_image(image, 64, config_sys, work);
    const int started = processes_started(
        {qb734, "--headless", "--keys", keys.string(), "-q", "--drive", "C=" + image.string()}, disk.string());
    if (started >= 0)
        std::printf("\nAn installation on the 64 MB image starts %d processes beside qb734 (counted in a PID namespace).\n",
                    started);
    else
        std::printf("\nThe processes an installation starts are counted in a PID namespace, which cannot be made here.\n");
    std::printf("\nNo copy of a raw image is made: a replace writes the new file beside the old one and trades\n"
                "32-byte directory entries, so the cost does not grow with the image. The floor writes the\n"
                "six files only; qb734 also runs its self-test and one interpreter a command line (as on a\n"
                "folder drive), and a replace of an existing file costs a second mtools program (mdel).\n");

    if (run({"qemu-img", "--version"}) == 0) {
        struct Format {
            const char* label;
            std::vector<std::string> options;
        };
        const std::vector<Format> formats = {
            {"raw", {}},
            {"qcow2", {"-O", "qcow2"}},
            {"VHD fixed", {"-O", "vpc", "-o", "subformat=fixed"}},
            {"VHD dynamic", {"-O", "vpc", "-o", "subformat=dynamic"}},
            {"VHDX", {"-O", "vhdx"}},
            {"VDI", {"-O", "vdi"}},
            {"VDI static", {"-O", "vdi", "-o", "static=on"}},
            {"VMDK", {"-O", "vmdk"}},
        };
        std::printf("\nThe same installation onto disks in QEMU's formats, median of %d runs\n\n", rounds);
        std::printf("%-34s %10s %12s\n", "drive C:", "seconds", "x raw");
        const fs::path converted = work / "drive_c.disk";
        for (const unsigned long long size : {64ull, 2048ull}) {
            make_image(image, size, config_sys, work);
            const fs::path pristine = work / "pristine.img";
            fs::copy_file(image, pristine, fs::copy_options::overwrite_existing);
            double raw_time = 0;
            for (const Format& format : formats) {
                std::vector<double> times;
                for (int i = 0; i < rounds; ++i) {
                    fs::remove(converted);
                    if (format.options.empty()) {
                        must(run({"cp", "--sparse=always", pristine.string(), converted.string()}), "cp");
                    } else {
                        std::vector<std::string> args{"qemu-img", "convert", "-f", "raw"};
                        args.insert(args.end(), format.options.begin(), format.options.end());
                        args.insert(args.end(), {pristine.string(), converted.string()});
                        must(run(args), "qemu-img convert");
                    }
                    const int fd = ::open(converted.c_str(), O_RDONLY);
                    if (fd >= 0) {
                        fsync(fd);
                        close(fd);
                    }
                    const auto start = Clock::now();
                    must(run({qb734, "--headless", "--keys", keys.string(), "-q", "--drive", "C=" + converted.string()},
                             disk.string()),
                         "qb734 on a converted image");
                    times.push_back(seconds_since(start));
                }
                const double time = median(times);
                if (format.options.empty()) raw_time = time;
                const std::string label = (size < 1024 ? std::to_string(size) + " MB " : std::to_string(size / 1024) + " GB ") +
                                          format.label + ", qb734";
                std::printf("%-34s %10.3f %12.2f\n", label.c_str(), time, time / raw_time);
            }
        }
        std::printf("\nA fixed VHD is a raw disk with a footer and is worked on in place. The others are converted\n"
                    "to a private sparse raw copy at the start and, when something changed, renewed beside the\n"
                    "original at the end with only the changed clusters written, checked and renamed over it.\n");
        fs::remove(converted);
    } else {
        std::printf("\nqemu-img is not installed (package qemu-utils): no figures for the other formats.\n");
    }
    return 0;
}
