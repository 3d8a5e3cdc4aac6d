// Whole runs of the real qb734 on disk images (qb734 --sample's drive_c.img,
// a partitioned FAT16 hard disk, and utility.img, a floppy): what lands in
// the images, checked afterwards with fsck.fat and mtools from outside, and
// what a held, read-only, full, truncated or foreign image gives. Signals at
// random moments of a real installation: SIGTERM, SIGHUP and SIGINT leave
// the image clean; SIGKILL leaves CONFIG.SYS old or new and every other
// file whole, also when every process it started dies with it, as in a
// power loss. QB734_IMAGE_SIGNAL_ROUNDS (default 4 a signal) and
// QB734_IMAGE_KILL_SECONDS (default 3) make those longer.
#include "process.hpp"
#include "qb734_session.hpp"
#include "tests/dos/image_tools.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using e2e::INSTALLED_CONFIG;
using e2e::SAMPLE_CONFIG;
using image_tools::complaints;
using image_tools::ToolRun;

// Where the sample's hard disk keeps its FAT16 partition.
const dos::VolumeLocation PARTITION{2048 * 512, 30720 * 512, 1};
// The utility image is a bare volume: a 1.44 MB floppy, or bigger when a
// module built with sanitizers does not fit on one.
dos::VolumeLocation floppy(const fs::path& image) { return {0, fs::file_size(image), 0}; }

constexpr const char* INSTALL_KEYS = "Down Enter Enter Space Down Enter\n";
const char* const DRIVER_FILES[] = {"QMM.SYS", "QDISK.SYS", "QSPOOL.EXE", "QMML.SYS"};

int setting(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// A fresh sample in its own folder: disk/ (the files), drive_c.img, utility.img.
class ImageSample {
public:
    ImageSample()
    {
        const e2e::ProcessResult made = e2e::run_process({QB734_BINARY, "--sample", (temp_.path() / "s").string()});
        EXPECT_EQ(made.status, 0) << made.err;
        std::ofstream(keys()) << INSTALL_KEYS;
    }
    fs::path dir() const { return temp_.path() / "s"; }
    fs::path drive_c() const { return dir() / "drive_c.img"; }
    fs::path utility() const { return dir() / "utility.img"; }
    fs::path keys() const { return temp_.path() / "install.keys"; }
    fs::path dump() const { return temp_.path() / "screen.dump"; }
    // TMPDIR of the signalled runs: what a killed run leaves goes with the sample.
    fs::path scratch() const { return temp_.path() / "tmp"; }
    std::string disk_file(const std::string& upper_name) const
    {
        std::string lower = upper_name;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return scratch::read_file(dir() / "disk" / lower);
    }

    std::vector<std::string> args(const std::vector<std::string>& more = {}) const
    {
        std::vector<std::string> argv{QB734_BINARY,  "--headless", "--keys", keys().string(), "--dump", dump().string(),
                                      "--disk",      utility().string(), "--drive", "C=" + drive_c().string()};
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }
    e2e::ProcessResult run(const std::vector<std::string>& more = {}) const
    {
        e2e::ProcessOptions options;
        options.directory = temp_.path().string();
        options.unset_env = {"COMSPEC", "QB734_DRIVE_LOCK_C", "QB734_IMAGE_LOCK_C", "QB734_DISK"};
        return e2e::run_process(args(more), options);
    }

private:
    scratch::TempDir temp_;
};

std::optional<std::string> mtype(const fs::path& image, const dos::VolumeLocation& where, const std::string& path)
{
    return image_tools::mtype(image, where, path);
}

// Every file and folder in the volume, as "/QBMEM/QMM.SYS" ("/QBMEM/" for a folder).
std::set<std::string> tree(const fs::path& image, const dos::VolumeLocation& where)
{
    const ToolRun listed = image_tools::mtools("mdir", image, where, {"-/", "-b", "::/"});
    std::set<std::string> names;
    std::istringstream lines(listed.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("::/")) continue;
        std::string name = line.substr(2);
        if (name.ends_with("/.") || name.ends_with("/..")) continue;
        names.insert(name);
    }
    return names;
}

std::vector<std::string> fsck_complaints(const fs::path& image, const dos::VolumeLocation& where)
{
    return complaints(image_tools::fsck(image, where));
}

bool is_left_over(const std::string& path)
{
    // A replace's own temporary entry, or one of the program's scratch files.
    return path.find(".$$$") != std::string::npos || path == "/QB4RVX.8@Z" || path == "/QB8@Z.M3Q" ||
           path == "/QB8@Z.M5Q";
}

// What a finished or interrupted installation may leave: CONFIG.SYS old or
// new, the backup whole, every driver file there whole or not there.
void expect_whole_files(const ImageSample& sample, const std::string& when)
{
    const std::optional<std::string> config = mtype(sample.drive_c(), PARTITION, "/CONFIG.SYS");
    EXPECT_TRUE(config == SAMPLE_CONFIG || config == INSTALLED_CONFIG) << when << ": " << config.value_or("<none>");
    for (const std::string& path : tree(sample.drive_c(), PARTITION)) {
        if (path == "/CONFIG.SYS" || path == "/QBMEM/" || is_left_over(path)) continue;
        if (path == "/CONFIG.BAK") {
            EXPECT_EQ(mtype(sample.drive_c(), PARTITION, path), SAMPLE_CONFIG) << when;
            continue;
        }
        const std::string name = path.substr(path.rfind('/') + 1);
        EXPECT_TRUE(path.starts_with("/QBMEM/")) << when << ": " << path;
        EXPECT_EQ(mtype(sample.drive_c(), PARTITION, path), sample.disk_file(name)) << when << ": " << path;
    }
}

TEST(ImageRun, WholeInstallationFromAFloppyImageOntoAPartitionedImage)
{
    ImageSample sample;
    std::ofstream(sample.keys()) << "Enter " << INSTALL_KEYS; // the module first, then the installation
    const e2e::ProcessResult run = sample.run();
    ASSERT_EQ(run.status, 0) << run.err;

    EXPECT_EQ(mtype(sample.drive_c(), PARTITION, "/CONFIG.SYS"), INSTALLED_CONFIG);
    EXPECT_EQ(mtype(sample.drive_c(), PARTITION, "/CONFIG.BAK"), SAMPLE_CONFIG);
    for (const char* name : DRIVER_FILES)
        EXPECT_EQ(mtype(sample.drive_c(), PARTITION, std::string("/QBMEM/") + name), sample.disk_file(name)) << name;
    EXPECT_EQ(tree(sample.drive_c(), PARTITION),
              (std::set<std::string>{"/CONFIG.SYS", "/CONFIG.BAK", "/QBMEM/", "/QBMEM/QMM.SYS", "/QBMEM/QDISK.SYS",
                                     "/QBMEM/QSPOOL.EXE", "/QBMEM/QMML.SYS"}))
        << "no temporary file, no scratch file";
    EXPECT_EQ(fsck_complaints(sample.drive_c(), PARTITION), std::vector<std::string>{});

    // The module ran from the floppy (renamed there at its first start) and nothing else changed on it.
    EXPECT_EQ(tree(sample.utility(), floppy(sample.utility())),
              (std::set<std::string>{"/QB734.OVL", "/QDISK.SYS", "/QMM.SYS", "/QMML.SYS", "/QSPOOL.EXE"}));
    EXPECT_EQ(mtype(sample.utility(), floppy(sample.utility()), "/QB734.OVL"), sample.disk_file("QB734.EXE"));
    EXPECT_EQ(fsck_complaints(sample.utility(), floppy(sample.utility())), std::vector<std::string>{});
    EXPECT_NE(run.out.find("stand-in configuration module"), std::string::npos) << run.out;

    EXPECT_NE(run.err.find("drive C: is the image " + sample.drive_c().string() + " (partition 1)"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("C:\\CONFIG.SYS rewritten"), std::string::npos) << run.err;
}

// What the README tells a user to run on the host, as it stands there: the
// partition's place from sfdisk, the check of a dd cut with fsck.fat, and the
// undo with mtools at the partition's offset, after which CONFIG.SYS is the
// old one and the driver directory is gone.
TEST(ImageRun, TheDocumentedHostCheckAndUndo)
{
    ImageSample sample;
    ASSERT_EQ(sample.run().status, 0);
    ASSERT_EQ(mtype(sample.drive_c(), PARTITION, "/CONFIG.SYS"), INSTALLED_CONFIG);
    const std::string image = sample.drive_c().string();
    const fs::path cut = sample.dir() / "partition1.img";

    const ToolRun layout = image_tools::run({"sfdisk", "-d", image});
    EXPECT_NE(layout.output.find("start=        2048, size=       30720"), std::string::npos) << layout.output;
    const std::vector<std::vector<std::string>> steps = {
        {"dd", "if=" + image, "of=" + cut.string(), "bs=512", "skip=2048", "count=30720", "status=none"},
        {"fsck.fat", "-n", cut.string()},
        {"mcopy", "-o", "-i", image + "@@1M", "::CONFIG.BAK", "::CONFIG.SYS"},
        {"mdeltree", "-i", image + "@@1M", "::QBMEM"},
    };
    for (const auto& step : steps) {
        const ToolRun ran = image_tools::run(step);
        EXPECT_EQ(ran.status, 0) << step[0] << ": " << ran.output;
    }
    EXPECT_EQ(mtype(sample.drive_c(), PARTITION, "/CONFIG.SYS"), SAMPLE_CONFIG);
    EXPECT_EQ(tree(sample.drive_c(), PARTITION), (std::set<std::string>{"/CONFIG.SYS", "/CONFIG.BAK"}));
    EXPECT_TRUE(fsck_complaints(sample.drive_c(), PARTITION).empty());
}

TEST(ImageRun, PartitionNamedAfterAColon)
{
    ImageSample sample;
    const e2e::ProcessResult run = e2e::run_process(
        {QB734_BINARY, "--headless", "--keys", sample.keys().string(), "--drive", "C=" + sample.drive_c().string() + ":1",
         "--disk", (sample.dir() / "disk").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(mtype(sample.drive_c(), PARTITION, "/CONFIG.SYS"), INSTALLED_CONFIG);

    const e2e::ProcessResult wrong = e2e::run_process(
        {QB734_BINARY, "--headless", "--keys", sample.keys().string(), "--drive", "C=" + sample.drive_c().string() + ":2"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("partition 2"), std::string::npos) << wrong.err;
}

// Locks as another qb734 (a flock on the whole file) or a running emulator
// (QEMU's byte lock on byte 101) hold them.
enum class Holder { whole_file, emulator };

struct Hold {
    fs::path image;
    int fd = -1;
    Hold(const fs::path& path, Holder holder) : image(path)
    {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (holder == Holder::whole_file) {
            EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        } else {
            struct flock lock {};
            lock.l_type = F_RDLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = 101;
            lock.l_len = 1;
            EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
        }
    }
    ~Hold() { ::close(fd); }
};

TEST(ImageRun, AnImageAnotherProgramHoldsIsRefusedUnlessForced)
{
    for (const Holder holder : {Holder::whole_file, Holder::emulator}) {
        SCOPED_TRACE(holder == Holder::whole_file ? "another qb734" : "an emulator");
        ImageSample sample;
        const std::string before = scratch::read_file(sample.drive_c());
        {
            const Hold held(sample.drive_c(), holder);
            const e2e::ProcessResult refused = sample.run();
            EXPECT_EQ(refused.status, 2);
            EXPECT_NE(refused.err.find("is in use by"), std::string::npos) << refused.err;
            EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
            EXPECT_EQ(scratch::read_file(sample.drive_c()), before);

            if (holder == Holder::emulator) {
                const e2e::ProcessResult forced = sample.run({"--force"});
                EXPECT_EQ(forced.status, 0) << forced.err;
                EXPECT_EQ(mtype(sample.drive_c(), PARTITION, "/CONFIG.SYS"), INSTALLED_CONFIG);
            }
        }
        // Once let go, the image is ours again.
        const e2e::ProcessResult again = sample.run();
        EXPECT_NE(again.status, 2) << again.err;
    }
}

TEST(ImageRun, TheStandaloneInterpreterWaitsForTheImageThenRefuses)
{
    ImageSample sample;
    e2e::ProcessOptions options;
    options.env = {{"QB734_DRIVE_C", sample.drive_c().string()}, {"QB734_DRIVE_D", (sample.dir() / "drive_c").string()}};
    options.unset_env = {"QB734_IMAGE_LOCK_C", "QB734_DISK"};
    {
        const Hold held(sample.drive_c(), Holder::whole_file);
        const e2e::ProcessResult looked = e2e::run_process({QB734_COMMAND_COM, "/c", "dir", "c:\\"}, options);
        EXPECT_EQ(looked.status, 0) << "looking needs no lock";
        EXPECT_NE(looked.out.find("CONFIG   SYS"), std::string::npos) << looked.out;
        // The heading of an image drive: its label and serial number, as the sample's mformat made them.
        EXPECT_NE(looked.out.find("\r\n Volume in drive C is DRIVE_C\r\n Volume Serial Number is "), std::string::npos)
            << looked.out;

        const auto start = std::chrono::steady_clock::now();
        const e2e::ProcessResult copied =
            e2e::run_process({QB734_COMMAND_COM, "/c", "copy", "d:\\config.sys", "c:\\new.sys"}, options);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_NE(copied.status, 0);
        EXPECT_NE(copied.err.find("is in use"), std::string::npos) << copied.err;
        EXPECT_NE(copied.err.find("emulator"), std::string::npos) << "an image's holder may be an emulator: " << copied.err;
        EXPECT_GE(waited, std::chrono::milliseconds(1900));
    }
    const e2e::ProcessResult copied =
        e2e::run_process({QB734_COMMAND_COM, "/c", "copy", "d:\\config.sys", "c:\\new.sys"}, options);
    EXPECT_EQ(copied.status, 0) << copied.out << copied.err;
    EXPECT_EQ(mtype(sample.drive_c(), PARTITION, "/NEW.SYS"), SAMPLE_CONFIG);
    for (const std::vector<std::string>& line :
         {std::vector<std::string>{"ren", "c:\\new.sys", "old.sys"}, {"md", "c:\\sub"}, {"copy", "c:\\old.sys", "c:\\sub"},
          {"del", "c:\\old.sys"}, {"del", "c:\\sub\\old.sys"}, {"rd", "c:\\sub"}}) {
        std::vector<std::string> argv{QB734_COMMAND_COM, "/c"};
        argv.insert(argv.end(), line.begin(), line.end());
        const e2e::ProcessResult ran = e2e::run_process(argv, options);
        EXPECT_EQ(ran.status, 0) << line[0] << ": " << ran.out << ran.err;
    }
    EXPECT_EQ(tree(sample.drive_c(), PARTITION), (std::set<std::string>{"/CONFIG.SYS"}));
    EXPECT_EQ(fsck_complaints(sample.drive_c(), PARTITION), std::vector<std::string>{});

    options.env["QB734_DRIVE_C"] = (sample.dir() / "disk" / "qmm.sys").string(); // a file that is no image
    const e2e::ProcessResult foreign = e2e::run_process({QB734_COMMAND_COM, "/c", "dir", "c:\\"}, options);
    EXPECT_EQ(foreign.status, 2);
    EXPECT_NE(foreign.err.find("QB734_DRIVE_C="), std::string::npos) << foreign.err;
}

// Images in a state a folder drive can be in too: what the person sees is
// what a folder drive in that state gives, and the image is left as it was.
TEST(ImageRun, ReadOnlyFullTruncatedAndForeignImages)
{
    {
        SCOPED_TRACE("read-only on the host");
        ImageSample sample;
        std::ofstream(sample.keys()) << ""; // the first window that waits ends the run
        fs::permissions(sample.drive_c(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const std::string before = scratch::read_file(sample.drive_c());
        const e2e::ProcessResult run = sample.run();
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(scratch::read_file(sample.dump()).find(" DOS ERROR "), std::string::npos) << "the self-test's window";
        EXPECT_EQ(scratch::read_file(sample.drive_c()), before);
    }
    {
        SCOPED_TRACE("full");
        ImageSample sample;
        // Room for nothing more: one file over every free cluster.
        const ToolRun free = image_tools::mtools("minfo", sample.drive_c(), PARTITION, {"::"});
        const fs::path filler = sample.dir() / "filler";
        const ToolRun listed = image_tools::mtools("mdir", sample.drive_c(), PARTITION, {"::/"});
        std::string digits;
        const std::size_t at = listed.output.find("bytes free");
        ASSERT_NE(at, std::string::npos) << listed.output << free.output;
        for (std::size_t i = listed.output.rfind('\n', at) + 1; i < at; ++i)
            if (std::isdigit(static_cast<unsigned char>(listed.output[i]))) digits += listed.output[i];
        fs::resize_file((std::ofstream(filler).close(), filler), std::stoull(digits));
        ASSERT_EQ(image_tools::mtools("mcopy", sample.drive_c(), PARTITION, {filler.string(), "::/FILLER"}).status, 0);
        // The self-test passes (its files are empty: they need no cluster),
        // the installation meets the full disk, and the run ends at its window.
        std::ofstream(sample.keys()) << "Down Enter Enter\n";
        const e2e::ProcessResult run = sample.run();
        EXPECT_EQ(run.status, 3) << run.err;
        const std::string dump = scratch::read_file(sample.dump());
        EXPECT_NE(dump.find("The installation failed"), std::string::npos) << dump.substr(0, 2200);
        EXPECT_EQ(mtype(sample.drive_c(), PARTITION, "/CONFIG.SYS"), SAMPLE_CONFIG);
        EXPECT_EQ(fsck_complaints(sample.drive_c(), PARTITION), std::vector<std::string>{});
        EXPECT_EQ(tree(sample.drive_c(), PARTITION), (std::set<std::string>{"/CONFIG.SYS", "/FILLER"}));
    }
    for (const char* state : {"truncated", "foreign", "fat32_of_too_few_clusters"}) {
        SCOPED_TRACE(state);
        ImageSample sample;
        if (std::string_view(state) == "truncated") {
            fs::resize_file(sample.drive_c(), 4 * 1024 * 1024);
        } else if (std::string_view(state) == "fat32_of_too_few_clusters") {
            // Laid out as FAT32 with 4 KB clusters on 64 MB: about 16,000 clusters, FAT16 to DOS.
            fs::remove(sample.drive_c());
            const ToolRun made = image_tools::run({"mkfs.fat", "-C", "-F", "32", "-s", "8", sample.drive_c().string(), "65536"});
            ASSERT_EQ(made.status, 0) << made.output;
        } else {
            std::ofstream(sample.drive_c(), std::ios::binary | std::ios::trunc) << std::string(1 << 20, 'x');
        }
        const std::string before = scratch::read_file(sample.drive_c());
        const e2e::ProcessResult run = sample.run();
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("--drive C=" + sample.drive_c().string() + ": "), std::string::npos) << run.err;
        if (std::string_view(state) == "fat32_of_too_few_clusters") {
            EXPECT_NE(run.err.find("FAT type and cluster count disagree)\n"), std::string::npos) << run.err;
        }
        EXPECT_EQ(scratch::read_file(sample.drive_c()), before);
    }
}

// One host file or folder can be a drive or the utility disk, not both:
// however it is named, the run is refused before anything is written.
TEST(ImageRun, TheUtilityDiskCannotAlsoBeADrive)
{
    ImageSample sample;
    const fs::path dir = sample.dir();
    fs::create_symlink(sample.drive_c(), dir / "link.img");
    fs::create_hard_link(sample.drive_c(), dir / "hard.img");
    fs::create_directory_symlink(dir / "drive_c", dir / "link_c");
    const std::string image = sample.drive_c().string();
    const std::string folder = (dir / "drive_c").string();
    const struct {
        std::string drive, disk, told;
    } cases[] = {
        {image, image, " is the same file as --disk "},
        {image, (dir / "link.img").string(), " is the same file as --disk "},
        {image, (dir / "hard.img").string(), " is the same file as --disk "},
        {image + ":1", image, " is the same file as --disk "},
        {folder, folder, " is the same folder as --disk "},
        {folder, folder + "/.", " is the same folder as --disk "},
        {folder, (dir / "link_c").string(), " is the same folder as --disk "},
        {dir.string(), (dir / "disk").string(), " holds --disk "},
        {dir.string(), sample.utility().string(), " holds --disk "},
        {(dir / "disk").string(), dir.string(), " lies inside --disk "},
    };
    const std::string image_before = scratch::read_file(sample.drive_c());
    const std::string config_before = scratch::read_file(dir / "drive_c" / "CONFIG.SYS");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drive + " and " + c.disk);
        e2e::ProcessOptions options;
        options.unset_env = {"COMSPEC", "QB734_DRIVE_LOCK_C", "QB734_IMAGE_LOCK_C", "QB734_DISK"};
        const e2e::ProcessResult run =
            e2e::run_process({QB734_BINARY, "--install", "--overwrite", "--disk", c.disk, "--drive", "C=" + c.drive}, options);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err, "qb734: --drive C=" + c.drive + c.told + c.disk +
                               ": the utility disk must be a file or folder apart from every drive\n");
        EXPECT_EQ(scratch::read_file(sample.drive_c()), image_before);
        EXPECT_EQ(scratch::read_file(dir / "drive_c" / "CONFIG.SYS"), config_before);
        EXPECT_FALSE(fs::exists(dir / "drive_c" / "QBMEM"));
    }
    e2e::ProcessOptions options;
    options.unset_env = {"COMSPEC", "QB734_DRIVE_LOCK_C", "QB734_IMAGE_LOCK_C", "QB734_DISK"};
    // Without --disk the utility disk is the current directory: drive C: cannot be it either.
    options.directory = folder;
    const e2e::ProcessResult here = e2e::run_process({QB734_BINARY, "--install", "--drive", "C=."}, options);
    EXPECT_EQ(here.status, 2) << here.err;
    EXPECT_EQ(here.err, "qb734: --drive C=. is the same folder as the utility disk (the current directory) " +
                            fs::canonical(folder).string() +
                            ": the utility disk must be a file or folder apart from every drive\n");
    EXPECT_FALSE(fs::exists(dir / "drive_c" / "QBMEM"));
    options.directory.clear();
    // Side by side in one folder, as the sample lays them out, they are apart.
    EXPECT_EQ(e2e::run_process({QB734_BINARY, "--install", "--disk", sample.utility().string(), "--drive", "C=" + image}, options)
                  .status,
              0);
}

// A write-protected floppy whose module was never started: its file cannot
// take the name it is run by, and the account says why it is missing.
TEST(ImageRun, AWriteProtectedFloppyThatCannotRenameItsModuleSaysSo)
{
    ImageSample sample;
    fs::permissions(sample.utility(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::ofstream(sample.keys()) << "Enter\n"; // the module; then the script runs out
    const e2e::ProcessResult run = sample.run();
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("could not be started: it is missing; QB734.EXE could not be renamed QB734.OVL: "
                           "the utility disk is write-protected"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(tree(sample.utility(), floppy(sample.utility())).count("/QB734.EXE"), 1u);
}

// A module that saves its settings onto a utility floppy with no room for
// them, or one the host will not let be written: the run ends with status 5
// and the account names each file that did not go back.
TEST(ImageRun, ModuleFilesThatCannotGoBackOntoTheFloppyEndWithStatus5)
{
    const struct {
        const char* name;
        bool read_only;
        const char* told;
    } cases[] = {
        {"full", false, "A.CFG: Insufficient disk space"},
        {"read-only on the host", true, "A.CFG: Access denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSample sample;
        const fs::path floppy_image = sample.utility();
        // The module already in place as QB734.OVL: nothing to rename first.
        ASSERT_EQ(image_tools::mtools("mdel", floppy_image, floppy(floppy_image), {"::/QB734.EXE"}).status, 0);
        ASSERT_EQ(image_tools::mtools("mcopy", floppy_image, floppy(floppy_image), {QB734_WRITING_MODULE, "::/QB734.OVL"}).status, 0);
        if (!c.read_only) {
            const ToolRun listed = image_tools::mtools("mdir", floppy_image, floppy(floppy_image), {"::/"});
            std::string digits;
            const std::size_t at = listed.output.find("bytes free");
            ASSERT_NE(at, std::string::npos) << listed.output;
            for (std::size_t i = listed.output.rfind('\n', at) + 1; i < at; ++i)
                if (std::isdigit(static_cast<unsigned char>(listed.output[i]))) digits += listed.output[i];
            const fs::path filler = sample.dir() / "filler";
            fs::resize_file((std::ofstream(filler).close(), filler), std::stoull(digits));
            ASSERT_EQ(image_tools::mtools("mcopy", floppy_image, floppy(floppy_image), {filler.string(), "::/FILLER"}).status, 0);
        } else {
            fs::permissions(floppy_image, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        const std::string before = scratch::read_file(floppy_image);
        std::ofstream(sample.keys()) << "Enter " << INSTALL_KEYS; // the module, then the installation and Exit
        e2e::ProcessOptions options;
        options.directory = sample.dir().string();
        options.unset_env = {"COMSPEC", "QB734_DRIVE_LOCK_C", "QB734_IMAGE_LOCK_C", "QB734_DISK"};
        options.env = {{"WRITING_MODULE_FILES", "A.CFG=20000"}};
        const e2e::ProcessResult run = e2e::run_process(sample.args(), options);
        EXPECT_EQ(run.status, 5) << run.err;
        EXPECT_NE(run.err.find("wrote was not put back: " + std::string(c.told) + "\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("C:\\CONFIG.SYS rewritten"), std::string::npos) << "the installation went on\n" << run.err;
        EXPECT_EQ(scratch::read_file(floppy_image), before) << "nothing half-written on the floppy";
    }
}

// pid and every process below it, as a power loss would stop them: qb734,
// its interpreter and an mtools program in the middle of a write.
void kill_tree(pid_t pid)
{
    std::map<pid_t, std::vector<pid_t>> children;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        children[parent].push_back(std::stoi(name));
    }
    std::vector<pid_t> tree{pid};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (pid_t child : children[tree[i]]) tree.push_back(child);
    for (pid_t member : tree) kill(member, SIGSTOP); // none goes on while the others are stopped
    for (pid_t member : tree) kill(member, SIGKILL);
}

// A real installation started and ended by a signal at a random moment.
// Descendants that outlive qb734 (an mtools program, the interpreter) are
// reaped here too, so the image is looked at only once all have finished.
class SignalledRuns : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }

    // Runs the sample's installation and sends signal after delay; its exit status.
    static int run_and_signal(const ImageSample& sample, int signal_number, std::chrono::microseconds delay,
                              bool whole_tree = false)
    {
        const std::vector<std::string> args = sample.args();
        fs::create_directories(sample.scratch());
        const std::string tmpdir = sample.scratch().string();
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            unsetenv("COMSPEC");
            unsetenv("QB734_IMAGE_LOCK_C");
            unsetenv("QB734_DISK");
            setenv("TMPDIR", tmpdir.c_str(), 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
        std::this_thread::sleep_for(delay);
        if (whole_tree) {
            kill_tree(pid);
        } else {
            kill(pid, signal_number);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        while (waitpid(-1, nullptr, 0) > 0) {
        } // every orphan
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // How long a whole installation takes here: the range of the random moments.
    static std::chrono::microseconds whole_run()
    {
        ImageSample sample;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(sample.run().status, 0);
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    }
};

TEST_F(SignalledRuns, TerminationSignalsLeaveTheImageClean)
{
    const int rounds = setting("QB734_IMAGE_SIGNAL_ROUNDS", 4);
    const auto range = whole_run();
    std::mt19937 random(std::random_device{}());
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
        for (int round = 0; round < rounds; ++round) {
            ImageSample sample;
            const auto delay = std::chrono::microseconds(random() % (range.count() + 1));
            const std::string when = std::string(strsignal(signal_number)) + " after " + std::to_string(delay.count()) + " us";
            run_and_signal(sample, signal_number, delay);
            expect_whole_files(sample, when);
            EXPECT_EQ(fsck_complaints(sample.drive_c(), PARTITION), std::vector<std::string>{}) << when;
            for (const std::string& path : tree(sample.drive_c(), PARTITION))
                EXPECT_FALSE(is_left_over(path)) << when << ": " << path;
            EXPECT_EQ(fsck_complaints(sample.utility(), floppy(sample.utility())), std::vector<std::string>{}) << when;
        }
    }
}

TEST_F(SignalledRuns, SigkillLeavesCompleteFilesAndAtWorstLostClusters)
{
    const auto seconds = std::chrono::seconds(setting("QB734_IMAGE_KILL_SECONDS", 3));
    const auto range = whole_run();
    std::mt19937 random(std::random_device{}());
    const auto end = std::chrono::steady_clock::now() + seconds;
    int rounds = 0;
    int repaired = 0;
    while (std::chrono::steady_clock::now() < end) {
        ++rounds;
        ImageSample sample;
        const auto delay = std::chrono::microseconds(random() % (range.count() + 1));
        // Every other round as a power loss: qb734 and all it started at once.
        const bool whole_tree = rounds % 2 == 0;
        const std::string when = std::string(whole_tree ? "SIGKILL of every process" : "SIGKILL of qb734") + " after " +
                                 std::to_string(delay.count()) + " us";
        run_and_signal(sample, SIGKILL, delay, whole_tree);
        expect_whole_files(sample, when);
        const ToolRun checked = image_tools::fsck(sample.drive_c(), PARTITION);
        if (!complaints(checked).empty()) {
            const ToolRun repair = image_tools::fsck(sample.drive_c(), PARTITION, true);
            EXPECT_TRUE(image_tools::only_lost_clusters(repair)) << when << ": " << checked.output << repair.output;
            EXPECT_EQ(fsck_complaints(sample.drive_c(), PARTITION), std::vector<std::string>{}) << when;
            ++repaired;
        }
        // The drive is usable again at once.
        e2e::ProcessOptions options;
        options.env = {{"QB734_DRIVE_C", sample.drive_c().string()}};
        options.unset_env = {"QB734_IMAGE_LOCK_C", "QB734_DISK"};
        EXPECT_EQ(e2e::run_process({QB734_COMMAND_COM, "/c", "copy", "c:\\config.sys", "c:\\again.sys"}, options).status, 0)
            << when;
        if (::testing::Test::HasFailure()) break;
    }
    std::cout << "[ rounds ] " << rounds << " killed runs, " << repaired << " left lost clusters for fsck.fat -a\n";
}

} // namespace
