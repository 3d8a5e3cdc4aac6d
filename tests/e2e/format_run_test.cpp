// Whole runs of the real qb734 with drive C: a disk image in one of QEMU's
// formats, made with qemu-img from qb734 --sample's raw hard disk: the same
// installation as on the raw image, the image's format and options kept,
// snapshots and backing files kept, kills at random moments, an image a
// QEMU process holds. QB734_FORMAT_KILL_ROUNDS (default 4 a format) makes
// the kill loop longer.
#include "process.hpp"
#include "qb734_session.hpp"
#include "tests/dos/image_tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using e2e::INSTALLED_CONFIG;
using e2e::SAMPLE_CONFIG;
using image_tools::ToolRun;

const dos::VolumeLocation PARTITION{2048 * 512, 30720 * 512, 1};
constexpr const char* INSTALL_KEYS = "Down Enter Enter Space Down Enter\n";

struct Format {
    const char* name;
    const char* driver; // qemu-img's name of the format
    std::vector<std::string> options;
};

const std::vector<Format> FORMATS = {
    {"qcow2", "qcow2", {}},
    {"vhd-fixed", "vpc", {"-o", "subformat=fixed"}},
    {"vhd-dynamic", "vpc", {"-o", "subformat=dynamic"}},
    {"vhdx", "vhdx", {}},
    {"vdi", "vdi", {}},
    {"vdi-static", "vdi", {"-o", "static=on"}},
    {"vmdk", "vmdk", {}},
};

bool qemu_img_installed() { return image_tools::run({"qemu-img", "--version"}).status == 0; }

#define REQUIRE_QEMU_IMG()                                                                                             \
    if (!qemu_img_installed()) GTEST_SKIP() << "qemu-utils is not installed"

// The sample, its raw hard disk kept as it was made, and images made from it.
class FormatSample {
public:
    FormatSample()
    {
        const e2e::ProcessResult made = e2e::run_process({QB734_BINARY, "--sample", dir().string()});
        EXPECT_EQ(made.status, 0) << made.err;
        std::ofstream(keys()) << INSTALL_KEYS;
        fs::create_directories(scratch());
    }
    fs::path dir() const { return temp_.path() / "s"; }
    fs::path raw() const { return dir() / "drive_c.img"; }
    fs::path utility() const { return dir() / "utility.img"; }
    fs::path keys() const { return temp_.path() / "install.keys"; }
    fs::path scratch() const { return temp_.path() / "tmp"; } // TMPDIR of the runs
    fs::path folder() const { return temp_.path(); }

    // The sample's hard disk as format, named name in the sample's folder.
    fs::path make(const Format& format, const std::string& name) const
    {
        const fs::path image = dir() / name;
        std::vector<std::string> args{"qemu-img", "convert", "-f", "raw", "-O", format.driver};
        args.insert(args.end(), format.options.begin(), format.options.end());
        args.insert(args.end(), {raw().string(), image.string()});
        const ToolRun made = image_tools::run(args);
        EXPECT_EQ(made.status, 0) << made.output;
        return image;
    }
    std::vector<std::string> args(const fs::path& drive_c) const
    {
        return {QB734_BINARY, "--headless", "--keys", keys().string(), "--disk", utility().string(),
                "--drive",    "C=" + drive_c.string()};
    }
    // qb734 started on drive_c without waiting for it, silent (or its
    // standard error to err), in TMPDIR and env, in a process group of its
    // own when asked; its pid.
    pid_t start(const fs::path& drive_c, const std::map<std::string, std::string>& env = {}, bool own_group = false,
                int err = -1) const
    {
        const std::vector<std::string> arguments = args(drive_c);
        std::vector<char*> argv;
        for (const std::string& arg : arguments) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const std::string tmpdir = scratch().string();
        const std::string directory = folder().string();
        const pid_t pid = fork();
        if (pid == 0) {
            if (own_group) setpgid(0, 0);
            const int null = ::open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(err >= 0 ? err : null, 2);
            unsetenv("COMSPEC");
            setenv("TMPDIR", tmpdir.c_str(), 1);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            if (chdir(directory.c_str()) != 0) _exit(127);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }
    e2e::ProcessResult run(const fs::path& drive_c, std::map<std::string, std::string> env = {}) const
    {
        e2e::ProcessOptions options;
        options.directory = temp_.path().string();
        env.emplace("TMPDIR", scratch().string());
        options.env = env;
        options.unset_env = {"COMSPEC", "QB734_DISK"};
        return e2e::run_process(args(drive_c), options);
    }

private:
    scratch::TempDir temp_;
};

// The disk as raw bytes, as QEMU reads it.
fs::path as_raw(const fs::path& image, const std::string& driver, const std::vector<std::string>& more = {})
{
    const fs::path out = image.string() + ".raw";
    std::vector<std::string> args{"qemu-img", "convert", "-U", "-f", driver};
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"-O", "raw", image.string(), out.string()});
    const ToolRun converted = image_tools::run(args);
    EXPECT_EQ(converted.status, 0) << converted.output;
    return out;
}

// Every file of drive C: with its bytes, every folder with "".
std::map<std::string, std::string> files_of(const fs::path& raw_disk)
{
    std::map<std::string, std::string> files;
    const ToolRun listed = image_tools::mtools("mdir", raw_disk, PARTITION, {"-/", "-b", "::/"});
    std::istringstream lines(listed.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("::/") || line.ends_with("/.") || line.ends_with("/..")) continue;
        const std::string name = line.substr(2);
        files[name] = name.ends_with("/") ? "" : image_tools::mtype(raw_disk, PARTITION, name).value_or("(unreadable)");
    }
    return files;
}

std::string info_without_sizes(const fs::path& image, const std::string& driver)
{
    const ToolRun info = image_tools::run({"qemu-img", "info", "-U", "-f", driver, image.string()});
    std::istringstream lines(info.output);
    std::string kept, line;
    while (std::getline(lines, line))
        if (line.find("disk size:") == std::string::npos && !line.starts_with("image:") &&
            line.find("filename:") == std::string::npos && !line.starts_with("    cid:"))
            kept += line + "\n";
    return kept;
}

bool checks_clean(const fs::path& image, const std::string& driver)
{
    const ToolRun checked = image_tools::run({"qemu-img", "check", "-U", "-f", driver, image.string()});
    return checked.status == 0 || checked.output.find("does not support checks") != std::string::npos;
}

// Hidden new images beside the images, private folders in TMPDIR.
std::vector<std::string> left_over(const FormatSample& sample)
{
    std::vector<std::string> found;
    for (const fs::path& folder : {sample.dir(), sample.scratch()})
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().find("qb734") != std::string::npos) found.push_back(entry.path());
    return found;
}

TEST(FormatRuns, AnInstallationGivesTheFilesItGivesOnTheRawImageAndKeepsTheFormat)
{
    REQUIRE_QEMU_IMG();
    FormatSample sample;
    std::vector<std::pair<const Format*, fs::path>> images;
    for (const Format& format : FORMATS) images.emplace_back(&format, sample.make(format, std::string("c.") + format.name));
    const std::map<std::string, std::string> before = files_of(sample.raw());
    ASSERT_EQ(sample.run(sample.raw()).status, 0);
    const std::map<std::string, std::string> expected = files_of(sample.raw());
    ASSERT_NE(expected, before);
    ASSERT_EQ(expected.at("/CONFIG.SYS"), INSTALLED_CONFIG);

    for (const auto& [format, image] : images) {
        SCOPED_TRACE(format->name);
        fs::permissions(image, fs::perms(0604));
        const std::string info = info_without_sizes(image, format->driver);
        const std::string tail = scratch::read_file(image).substr(fs::file_size(image) - 512);
        const e2e::ProcessResult run = sample.run(image);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("the image " + image.string()), std::string::npos) << "the account names the image\n" << run.err;
        EXPECT_EQ(files_of(as_raw(image, format->driver)), expected);
        EXPECT_EQ(info_without_sizes(image, format->driver), info);
        EXPECT_TRUE(checks_clean(image, format->driver));
        EXPECT_EQ(fs::status(image).permissions(), fs::perms(0604));
        if (std::string(format->name) == "vhd-fixed") {
            EXPECT_EQ(scratch::read_file(image).substr(fs::file_size(image) - 512), tail) << "the footer";
        }
        fs::remove(image.string() + ".raw");
        EXPECT_EQ(left_over(sample), std::vector<std::string>{});
    }
}

// The utility floppy as qcow2 too: the module runs from it (and renames
// itself there), the drivers are copied from it.
TEST(FormatRuns, TheUtilityDiskAndItsModuleFromAQcow2Floppy)
{
    REQUIRE_QEMU_IMG();
    FormatSample sample;
    const fs::path floppy = sample.dir() / "utility.qcow2";
    ASSERT_EQ(image_tools::run({"qemu-img", "convert", "-f", "raw", "-O", "qcow2", sample.utility().string(), floppy.string()})
                  .status,
              0);
    const fs::path drive_c = sample.make(FORMATS[3], "c.vhdx");
    std::ofstream(sample.keys()) << "Enter Space " << INSTALL_KEYS;
    std::vector<std::string> args = sample.args(drive_c);
    const auto disk = std::find(args.begin(), args.end(), "--disk");
    *(disk + 1) = floppy.string();
    e2e::ProcessOptions options;
    options.directory = sample.folder().string();
    options.env = {{"TMPDIR", sample.scratch().string()}};
    options.unset_env = {"COMSPEC", "QB734_DISK"};
    const e2e::ProcessResult run = e2e::run_process(args, options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("renamed QB734.OVL"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("not yet written back"), std::string::npos) << "both images were renewed: " << run.err;
    const fs::path utility_raw = as_raw(floppy, "qcow2");
    const dos::VolumeLocation whole{0, fs::file_size(utility_raw), 0};
    EXPECT_TRUE(image_tools::mtype(utility_raw, whole, "/QB734.OVL"));
    EXPECT_FALSE(image_tools::mtype(utility_raw, whole, "/QB734.EXE"));
    const fs::path c_raw = as_raw(drive_c, "vhdx");
    EXPECT_EQ(image_tools::mtype(c_raw, PARTITION, "/CONFIG.SYS"), INSTALLED_CONFIG);
    for (const char* name : {"QMM.SYS", "QDISK.SYS", "QSPOOL.EXE", "QMML.SYS"})
        EXPECT_EQ(image_tools::mtype(c_raw, PARTITION, std::string("/QBMEM/") + name),
                  image_tools::mtype(utility_raw, whole, std::string("/") + name))
            << name;
    EXPECT_TRUE(checks_clean(floppy, "qcow2"));
    EXPECT_TRUE(checks_clean(drive_c, "vhdx"));
    EXPECT_EQ(left_over(sample), std::vector<std::string>{});
}

// The unattended installation, and its dry run, which changes no byte.
TEST(FormatRuns, InstallAndItsDryRun)
{
    REQUIRE_QEMU_IMG();
    FormatSample sample;
    for (const Format& format : {FORMATS[0], FORMATS[2]}) {
        SCOPED_TRACE(format.name);
        const fs::path image = sample.make(format, "c.img");
        const std::string bytes = scratch::read_file(image);
        e2e::ProcessOptions options;
        options.directory = (sample.dir() / "disk").string();
        options.env = {{"TMPDIR", sample.scratch().string()}};
        options.unset_env = {"COMSPEC", "QB734_DISK"};
        const e2e::ProcessResult dry =
            e2e::run_process({QB734_BINARY, "--install", "--dry-run", "--drive", "C=" + image.string()}, options);
        EXPECT_EQ(dry.status, 0) << dry.err;
        EXPECT_NE(dry.err.find("C:\\CONFIG.SYS rewritten"), std::string::npos) << dry.err;
        EXPECT_EQ(scratch::read_file(image), bytes);
        EXPECT_EQ(left_over(sample), std::vector<std::string>{});
        const e2e::ProcessResult installed = e2e::run_process({QB734_BINARY, "--install", "--drive", "C=" + image.string()}, options);
        EXPECT_EQ(installed.status, 0) << installed.err;
        EXPECT_EQ(image_tools::mtype(as_raw(image, format.driver), PARTITION, "/CONFIG.SYS"), INSTALLED_CONFIG);
        EXPECT_TRUE(checks_clean(image, format.driver));
        fs::remove(image.string() + ".raw");
        EXPECT_EQ(left_over(sample), std::vector<std::string>{});
        fs::remove(image);
    }
}

TEST(FormatRuns, SnapshotsAndBackingFilesStayAsTheyWere)
{
    REQUIRE_QEMU_IMG();
    FormatSample sample;
    const fs::path snapped = sample.make(FORMATS[0], "snapped.qcow2");
    ASSERT_EQ(image_tools::run({"qemu-img", "snapshot", "-c", "fresh", snapped.string()}).status, 0);
    const std::string snapshots = image_tools::run({"qemu-img", "snapshot", "-l", snapped.string()}).output;
    const fs::path base = sample.make(FORMATS[0], "base.qcow2");
    const std::string base_bytes = scratch::read_file(base);
    const fs::path overlay = sample.dir() / "overlay.qcow2";
    ASSERT_EQ(image_tools::run({"qemu-img", "create", "-q", "-f", "qcow2", "-b", "base.qcow2", "-F", "qcow2", overlay.string()})
                  .status,
              0);
    const std::string chain = info_without_sizes(overlay, "qcow2");

    for (const fs::path& image : {snapped, overlay}) {
        SCOPED_TRACE(image.filename().string());
        const e2e::ProcessResult run = sample.run(image);
        EXPECT_EQ(run.status, 0) << run.err;
        const fs::path raw = as_raw(image, "qcow2");
        EXPECT_EQ(image_tools::mtype(raw, PARTITION, "/CONFIG.SYS"), INSTALLED_CONFIG);
        EXPECT_TRUE(checks_clean(image, "qcow2"));
    }
    EXPECT_EQ(image_tools::run({"qemu-img", "snapshot", "-l", snapped.string()}).output, snapshots);
    EXPECT_EQ(image_tools::mtype(as_raw(snapped, "qcow2", {"-l", "fresh"}), PARTITION, "/CONFIG.SYS"), SAMPLE_CONFIG);
    EXPECT_EQ(info_without_sizes(overlay, "qcow2"), chain);
    EXPECT_EQ(scratch::read_file(base), base_bytes) << "the backing file is never written";
}

// The account of a dry run names the image, never its private copy, also
// when TMPDIR leads to the copies through a link.
TEST(FormatRuns, ADryRunTellsOfTheImageWhereverItsCopyLies)
{
    REQUIRE_QEMU_IMG();
    FormatSample sample;
    const fs::path link = sample.folder() / "tmp-link";
    fs::create_directory_symlink(sample.scratch(), link);
    for (const bool raw : {true, false}) {
        SCOPED_TRACE(raw ? "raw" : "qcow2");
        const fs::path image = raw ? sample.raw() : sample.make(FORMATS[0], "c.qcow2");
        e2e::ProcessOptions options;
        options.directory = sample.folder().string();
        options.env = {{"TMPDIR", link.string()}};
        options.unset_env = {"COMSPEC", "QB734_DISK"};
        const e2e::ProcessResult dry = e2e::run_process(
            {QB734_BINARY, "--install", "--dry-run", "--disk", sample.utility().string(), "--drive", "C=" + image.string()},
            options);
        EXPECT_EQ(dry.status, 0) << dry.err;
        EXPECT_NE(dry.err.find("drive C: is the image " + fs::canonical(image).string()), std::string::npos) << dry.err;
        EXPECT_EQ(dry.err.find("qb734-dryrun"), std::string::npos) << dry.err;
    }
}

// A dry run on a differencing disk whose base is named relative to it: the
// dry run works on a copy elsewhere, yet reads the same base, and ends as
// the real run then does.
TEST(FormatRuns, ADryRunOnADifferencingDiskReadsItsBase)
{
    REQUIRE_QEMU_IMG();
    FormatSample sample;
    const fs::path base = sample.make(FORMATS[0], "base.qcow2");
    const fs::path overlay = sample.dir() / "overlay.qcow2";
    ASSERT_EQ(image_tools::run({"qemu-img", "create", "-q", "-f", "qcow2", "-b", "base.qcow2", "-F", "qcow2", overlay.string()})
                  .status,
              0);
    const std::string base_bytes = scratch::read_file(base);
    const std::string overlay_bytes = scratch::read_file(overlay);
    std::vector<std::string> dry = sample.args(overlay);
    dry.insert(dry.begin() + 1, {"--install", "--dry-run"});
    std::erase(dry, "--headless");
    e2e::ProcessOptions options;
    options.directory = sample.folder().string();
    options.env = {{"TMPDIR", sample.scratch().string()}};
    options.unset_env = {"COMSPEC", "QB734_DISK"};
    // --keys and its file go too: an unattended run needs none.
    dry.erase(std::find(dry.begin(), dry.end(), "--keys"), std::find(dry.begin(), dry.end(), "--keys") + 2);
    const e2e::ProcessResult dry_run = e2e::run_process(dry, options);
    EXPECT_EQ(dry_run.status, 0) << dry_run.err;
    EXPECT_NE(dry_run.err.find("C:\\CONFIG.SYS rewritten"), std::string::npos) << dry_run.err;
    EXPECT_TRUE(scratch::read_file(overlay) == overlay_bytes) << "the dry run changed the image";
    EXPECT_EQ(left_over(sample), std::vector<std::string>{});
    std::erase(dry, "--dry-run");
    const e2e::ProcessResult real = e2e::run_process(dry, options);
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(image_tools::mtype(as_raw(overlay, "qcow2"), PARTITION, "/CONFIG.SYS"), INSTALLED_CONFIG);
    EXPECT_TRUE(scratch::read_file(base) == base_bytes) << "the backing file is never written";
}

// A backing file that a run could wait on for ever, or that is the image
// itself, or that this run writes as another drive or as the utility disk
// (so that drive C: would change beneath its image): refused in one line,
// status 2, before anything is changed.
TEST(FormatRuns, ABackingFileThatIsNoPlainFileApartFromTheDrivesIsRefused)
{
    REQUIRE_QEMU_IMG();
    FormatSample sample;
    const fs::path fifo = sample.dir() / "base.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder_d = sample.dir() / "d";
    fs::create_directories(folder_d);
    const fs::path base_in_d = sample.make(FORMATS[0], "d/base.img");
    const fs::path base = sample.make(FORMATS[0], "base.qcow2");
    struct Case {
        const char* name;
        std::string backing, backing_format;
        std::vector<std::string> more; // further options of the run
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a FIFO", fifo.string(), "raw", {}, "that is not a regular file"},
        {"a device", "/dev/zero", "raw", {}, "that is not a regular file"},
        {"the image itself", "c.qcow2", "qcow2", {}, "that is the image itself"},
        {"drive D:", "base.qcow2", "qcow2", {"--drive", "D=" + base.string()},
         "a backing file is only read beneath its image"},
        {"in the folder of drive D:", "d/base.img", "qcow2", {"--drive", "D=" + folder_d.string()},
         "lies inside --drive D="},
        {"the utility disk", "utility.img", "raw", {}, "a backing file is only read beneath its image"},
        // The image as D:, over drive C:, which is opened before it.
        {"drive C:, opened first", "base.qcow2", "qcow2",
         {"--drive", "D=" + (sample.dir() / "c.qcow2").string(), "--drive", "C=" + base.string()},
         "is the same file as --drive C="},
    };
    // Should a run open the FIFO after all, a writer lets it go on instead of
    // waiting for ever: it then fails on the status, not on the time.
    std::thread unblock([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) close(fd);
    });
    const std::string base_bytes = scratch::read_file(base);
    const std::string utility_bytes = scratch::read_file(sample.utility());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = sample.make(FORMATS[0], "c.qcow2");
        ASSERT_EQ(image_tools::run({"qemu-img", "rebase", "-u", "-b", c.backing, "-F", c.backing_format, image.string()})
                      .status,
                  0);
        const std::string bytes = scratch::read_file(image);
        std::vector<std::string> args = sample.args(image);
        args.insert(args.end(), c.more.begin(), c.more.end());
        e2e::ProcessOptions options;
        options.directory = sample.folder().string();
        options.env = {{"TMPDIR", sample.scratch().string()}};
        options.unset_env = {"COMSPEC", "QB734_DISK"};
        const e2e::ProcessResult run = e2e::run_process(args, options);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(scratch::read_file(image) == bytes) << "the image changed";
        EXPECT_EQ(left_over(sample), std::vector<std::string>{});
        fs::remove(image);
    }
    // The standalone interpreter opens its drives by name: the same check.
    const fs::path over_base = sample.make(FORMATS[0], "c.qcow2");
    ASSERT_EQ(image_tools::run({"qemu-img", "rebase", "-u", "-b", "base.qcow2", "-F", "qcow2", over_base.string()}).status, 0);
    e2e::ProcessOptions standalone;
    standalone.env = {{"QB734_DRIVE_C", base.string()}, {"QB734_DRIVE_D", over_base.string()},
                      {"TMPDIR", sample.scratch().string()}};
    standalone.unset_env = {"QB734_DISK"};
    const e2e::ProcessResult copied =
        e2e::run_process({QB734_COMMAND_COM, "/c", "copy", "d:\\config.sys", "c:\\again.sys"}, standalone);
    EXPECT_EQ(copied.status, 2) << copied.out << copied.err;
    EXPECT_NE(copied.err.find("is the same file as QB734_DRIVE_C="), std::string::npos) << copied.err;
    // Nor may a folder drive that holds a backing file write it, however it
    // reaches it: here the current folder, the interpreter's A:.
    e2e::ProcessOptions in_folder_d = standalone;
    in_folder_d.directory = folder_d.string();
    const fs::path over_d_base = sample.make(FORMATS[0], "e.qcow2");
    ASSERT_EQ(image_tools::run({"qemu-img", "rebase", "-u", "-b", "d/base.img", "-F", "qcow2", over_d_base.string()}).status,
              0);
    in_folder_d.env = {{"QB734_DRIVE_E", over_d_base.string()}, {"TMPDIR", sample.scratch().string()}};
    const std::string base_in_d_bytes = scratch::read_file(base_in_d);
    // The prompt's A: is the folder it was started in.
    scratch::write_file(sample.folder() / "lines", "copy e:\\config.sys a:\\base.img\nexit\n");
    const int lines = ::open((sample.folder() / "lines").c_str(), O_RDONLY | O_CLOEXEC);
    in_folder_d.input = lines;
    const e2e::ProcessResult overwritten = e2e::run_process({QB734_COMMAND_COM}, in_folder_d);
    close(lines);
    EXPECT_NE(overwritten.out.find("0 file(s) copied"), std::string::npos) << overwritten.out << overwritten.err;
    EXPECT_TRUE(scratch::read_file(base_in_d) == base_in_d_bytes) << "the backing file was written through A:";
    EXPECT_TRUE(scratch::read_file(base) == base_bytes) << "drive D: changed";
    EXPECT_TRUE(scratch::read_file(sample.utility()) == utility_bytes) << "the utility disk changed";
    const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    unblock.join();
    if (release >= 0) close(release);
}

// The path of a program on PATH, or "".
std::string on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
    return "";
}

// A stand-in for one of QEMU's tools, in a folder of the sample's put first
// on PATH: when its first argument is when ("" for any), it makes the file
// started and waits seconds, then runs the real tool. The PATH that finds it.
std::string slow_tool(const FormatSample& sample, const std::string& tool, const std::string& when, int seconds)
{
    const fs::path tools = sample.folder() / "slow-tools";
    fs::create_directories(tools);
    const std::string wait = ": > '" + (sample.folder() / "started").string() + "'; sleep " + std::to_string(seconds);
    scratch::write_file(tools / tool, "#!/bin/sh\n" +
                                          (when.empty() ? wait + "\n" : "case \"$1\" in " + when + ") " + wait + ";; esac\n") +
                                          "exec '" + on_path(tool) + "' \"$@\"\n");
    fs::permissions(tools / tool, fs::perms::owner_all);
    return tools.string() + ":" + std::getenv("PATH");
}

// Whether a stand-in of slow_tool has begun to wait, within 30 seconds.
bool slow_tool_started(const FormatSample& sample)
{
    const fs::path started = sample.folder() / "started";
    for (int i = 0; i < 3000 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(started);
}

// An ending signal while QEMU's tools still read the image, before anything
// is changed (a big image takes a while): the tool is stopped and qb734
// ends as that signal at once, the image as it was and nothing left behind.
// The stand-in qemu-img here waits a minute before it converts the image.
TEST(FormatRuns, AnEndingSignalWhileTheImageIsReadEndsTheRunAtOnce)
{
    REQUIRE_QEMU_IMG();
    FormatSample sample;
    const std::string path = slow_tool(sample, "qemu-img", "convert", 60);
    const fs::path started = sample.folder() / "started";
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(strsignal(signal_number));
        fs::remove(started);
        const fs::path image = sample.make(FORMATS[0], "c.qcow2");
        const std::string bytes = scratch::read_file(image);
        const pid_t pid = sample.start(image, {{"PATH", path}});
        ASSERT_TRUE(slow_tool_started(sample)) << "qb734 never reached the stand-in qemu-img";
        kill(pid, signal_number);
        // Well before the stand-in's minute is over; else it is ended here.
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 3000 && !ended; ++i) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(ended) << "qb734 went on waiting for the tool after the signal";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        EXPECT_TRUE(scratch::read_file(image) == bytes) << "the image changed";
        EXPECT_EQ(left_over(sample), std::vector<std::string>{});
        fs::remove(image);
    }
    // A hang-up qb734 was started with ignored (under nohup) is no signal
    // for it: the run goes on to its end. Here the stand-in waits briefly.
    const std::string briefly = slow_tool(sample, "qemu-img", "convert", 1);
    fs::remove(started);
    const fs::path image = sample.make(FORMATS[0], "c.qcow2");
    signal(SIGHUP, SIG_IGN);
    const pid_t pid = sample.start(image, {{"PATH", briefly}});
    signal(SIGHUP, SIG_DFL);
    ASSERT_TRUE(slow_tool_started(sample));
    kill(pid, SIGHUP);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(image_tools::mtype(as_raw(image, "qcow2"), PARTITION, "/CONFIG.SYS"), INSTALLED_CONFIG);
}

// A signal while the image is renewed at the end waits for the renewal; the
// account then tells of the image renewed, not of changes left behind in
// the raw copy. The stand-in qemu-io here takes a second before it writes.
TEST(FormatRuns, ASignalDuringTheRenewalIsToldAfterIt)
{
    REQUIRE_QEMU_IMG();
    FormatSample sample;
    const std::string path = slow_tool(sample, "qemu-io", "", 1);
    const fs::path image = sample.make(FORMATS[0], "c.qcow2");
    const fs::path account = sample.folder() / "account";
    const int err = ::open(account.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = sample.start(image, {{"PATH", path}}, false, err);
    close(err);
    ASSERT_TRUE(slow_tool_started(sample)) << "the renewal never began";
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(image_tools::mtype(as_raw(image, "qcow2"), PARTITION, "/CONFIG.SYS"), INSTALLED_CONFIG);
    EXPECT_TRUE(checks_clean(image, "qcow2"));
    const std::string told = scratch::read_file(account);
    EXPECT_NE(told.find("installation 1 completed"), std::string::npos) << told;
    EXPECT_EQ(told.find("not yet written back"), std::string::npos) << told;
    EXPECT_EQ(left_over(sample), std::vector<std::string>{});
}

// qemu-io on an image, waiting for commands on a pipe while it holds it:
// a running emulator as far as the image is concerned.
class QemuHolder {
public:
    explicit QemuHolder(const fs::path& image)
    {
        int commands[2];
        if (pipe(commands) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(commands[0], 0);
            close(commands[1]);
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execlp("qemu-io", "qemu-io", "-f", "qcow2", image.c_str(), nullptr);
            _exit(127);
        }
        close(commands[0]);
        input_ = commands[1];
        // It has the image once it holds the lock byte of its write permission.
        for (int i = 0; i < 300; ++i) {
            const int fd = ::open(image.c_str(), O_RDONLY);
            struct flock probe {};
            probe.l_type = F_WRLCK;
            probe.l_start = 101;
            probe.l_len = 1;
            const bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
            close(fd);
            if (held) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "qemu-io did not take the image";
    }
    ~QemuHolder() { end(); }
    void end()
    {
        if (input_ < 0) return;
        close(input_); // qemu-io ends at the end of its input
        input_ = -1;
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

TEST(FormatRuns, AnImageAQemuProcessHoldsIsRefused)
{
    REQUIRE_QEMU_IMG();
    FormatSample sample;
    const fs::path image = sample.make(FORMATS[0], "held.img");
    QemuHolder holder(image);
    const std::string bytes = scratch::read_file(image);
    const e2e::ProcessResult run = sample.run(image);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("is in use by an emulator"), std::string::npos) << run.err;
    EXPECT_TRUE(scratch::read_file(image) == bytes) << "the image changed";
    // Its dry run ends as the run does.
    e2e::ProcessOptions options;
    options.directory = sample.folder().string();
    options.env = {{"TMPDIR", sample.scratch().string()}};
    options.unset_env = {"COMSPEC", "QB734_DISK"};
    const e2e::ProcessResult dry = e2e::run_process(
        {QB734_BINARY, "--install", "--dry-run", "--disk", sample.utility().string(), "--drive", "C=" + image.string()},
        options);
    EXPECT_EQ(dry.status, 2) << dry.err;
    EXPECT_NE(dry.err.find("is in use by an emulator"), std::string::npos) << dry.err;
    // A folder drive that holds it keeps off it too.
    e2e::ProcessOptions in_folder;
    in_folder.env = {{"QB734_DRIVE_D", sample.dir().string()}, {"TMPDIR", sample.scratch().string()}};
    in_folder.unset_env = {"QB734_DISK", "QB734_DRIVE_C"};
    for (const std::vector<std::string>& line : std::vector<std::vector<std::string>>{
             {"del", "d:\\held.img"}, {"copy", "d:\\utility.img", "d:\\held.img"}, {"ren", "d:\\held.img", "other.img"}}) {
        std::vector<std::string> argv{QB734_COMMAND_COM, "/c"};
        argv.insert(argv.end(), line.begin(), line.end());
        const e2e::ProcessResult changed = e2e::run_process(argv, in_folder);
        EXPECT_TRUE(scratch::read_file(image) == bytes) << line.front() << ": " << changed.out << changed.err;
    }
    holder.end();
    EXPECT_EQ(sample.run(image).status, 0) << "free again once qemu-io has ended";
}

// The interpreter started by a person on such an image: each command that
// changes it takes the image's lock, and the image is renewed after it.
TEST(FormatRuns, TheStandaloneInterpreterRenewsTheImageAfterEachCommand)
{
    REQUIRE_QEMU_IMG();
    FormatSample sample;
    const fs::path image = sample.make(FORMATS[0], "c.qcow2");
    const std::string info = info_without_sizes(image, "qcow2");
    e2e::ProcessOptions options;
    options.env = {{"QB734_DRIVE_C", image.string()}, {"TMPDIR", sample.scratch().string()}};
    options.unset_env = {"QB734_DISK"};
    const auto interpreter = [&](const std::vector<std::string>& line) {
        std::vector<std::string> argv{QB734_COMMAND_COM, "/c"};
        argv.insert(argv.end(), line.begin(), line.end());
        return e2e::run_process(argv, options);
    };
    EXPECT_EQ(interpreter({"copy", "c:\\config.sys", "c:\\again.sys"}).status, 0);
    EXPECT_EQ(interpreter({"md", "c:\\newdir"}).status, 0);
    const fs::path raw = as_raw(image, "qcow2");
    EXPECT_EQ(image_tools::mtype(raw, PARTITION, "/AGAIN.SYS"), SAMPLE_CONFIG);
    EXPECT_EQ(image_tools::run({"mdir", "-i", raw.string() + "@@1M", "::/NEWDIR"}).status, 0);
    EXPECT_EQ(info_without_sizes(image, "qcow2"), info);
    EXPECT_TRUE(checks_clean(image, "qcow2"));
    EXPECT_EQ(interpreter({"type", "c:\\again.sys"}).out, SAMPLE_CONFIG);

    QemuHolder holder(image);
    const std::string bytes = scratch::read_file(image);
    // A command that would change an image an emulator holds waits, then refuses.
    const e2e::ProcessResult refused = interpreter({"del", "c:\\again.sys"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE((refused.out + refused.err).find("Drive C: is in use by"), std::string::npos) << refused.out << refused.err;
    EXPECT_EQ(scratch::read_file(image), bytes);
    EXPECT_EQ(left_over(sample), std::vector<std::string>{});
}

// A change the interpreter could not write back into the image: told, and
// its status says so too, so that a script feeding it learns of it. The
// stand-in qemu-img here finds every new image broken.
TEST(FormatRuns, TheStandaloneInterpreterSaysByItsStatusThatAnImageWasNotRenewed)
{
    REQUIRE_QEMU_IMG();
    FormatSample sample;
    const fs::path tools = sample.folder() / "failing-tools";
    fs::create_directories(tools);
    scratch::write_file(tools / "qemu-img",
                        "#!/bin/sh\n[ \"$1\" = check ] && exit 3\nexec '" + on_path("qemu-img") + "' \"$@\"\n");
    fs::permissions(tools / "qemu-img", fs::perms::owner_all);
    const fs::path image = sample.make(FORMATS[0], "c.qcow2");
    const std::string bytes = scratch::read_file(image);
    e2e::ProcessOptions options;
    options.env = {{"QB734_DRIVE_C", image.string()},
                   {"TMPDIR", sample.scratch().string()},
                   {"PATH", tools.string() + ":" + std::getenv("PATH")}};
    options.unset_env = {"QB734_DISK"};
    const e2e::ProcessResult copied =
        e2e::run_process({QB734_COMMAND_COM, "/c", "copy", "c:\\config.sys", "c:\\again.sys"}, options);
    EXPECT_EQ(copied.status, 1) << copied.out << copied.err;
    EXPECT_NE(copied.err.find("was not changed"), std::string::npos) << copied.err;
    EXPECT_TRUE(scratch::read_file(image) == bytes) << "the image changed";
}

TEST(FormatRuns, WhatCannotBeWrittenIsRefusedWithOneLine)
{
    REQUIRE_QEMU_IMG();
    FormatSample sample;
    struct Case {
        const char* name;
        Format format;
        std::map<std::string, std::string> env;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"streamOptimized vmdk", {"", "vmdk", {"-o", "subformat=streamOptimized"}}, {}, "monolithicSparse"},
        {"qed", {"", "qed", {}}, {}, "is a QED image, a format qb734 does not write"},
        {"no qemu-utils", FORMATS[0], {{"PATH", "/nonexistent"}}, "install the package qemu-utils"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = sample.make(c.format, "refused.img");
        const std::string bytes = scratch::read_file(image);
        const e2e::ProcessResult run = sample.run(image, c.env);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(scratch::read_file(image), bytes);
        fs::remove(image);
    }
}

// SIGTERM, SIGHUP or SIGINT after an installation, at the menu: the run
// ends before its changes are written back, so the image is exactly as it
// was, and nothing of the run stays behind.
TEST(FormatRuns, ATerminationSignalBeforeTheEndLeavesTheImageAsItWas)
{
    REQUIRE_QEMU_IMG();
    if (!e2e::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal_number));
        FormatSample sample;
        const fs::path image = sample.make(FORMATS[0], "c.qcow2");
        const std::string bytes = scratch::read_file(image);
        e2e::SessionOptions options = e2e::on_the_sample();
        options.args = {"--drive", "C=" + image.string()};
        options.env = {"TMPDIR=" + sample.scratch().string()};
        e2e::Qb734Session session(options);
        ASSERT_TRUE(e2e::shows(session, 34, 12, " MAIN MENU "));
        session.send_keys({"Down", "Enter"});
        ASSERT_TRUE(e2e::shows(session, 12, 20, "c:\\qbmem"));
        session.send_keys({"Enter"});
        ASSERT_TRUE(e2e::shows(session, 21, 6, "  File copying completed.  "));
        session.send_keys({"Space"});
        ASSERT_TRUE(e2e::shows(session, 34, 12, " MAIN MENU "));
        const std::optional<int> pid = session.qb734_pid();
        ASSERT_TRUE(pid);
        kill(*pid, signal_number);
        EXPECT_EQ(session.wait_for_exit(), 128 + signal_number);
        EXPECT_EQ(scratch::read_file(image), bytes);
        EXPECT_TRUE(checks_clean(image, "qcow2"));
        EXPECT_EQ(left_over(sample), std::vector<std::string>{});
    }
}

// A real installation killed at a random moment, qb734 alone or with every
// process it started (a power loss): the image is the old one or the
// finished run's, whole and clean.
TEST(FormatRuns, AKillAtAnyMomentLeavesTheOldImageOrTheNew)
{
    REQUIRE_QEMU_IMG();
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const char* rounds_setting = std::getenv("QB734_FORMAT_KILL_ROUNDS");
    const int rounds = rounds_setting && std::atoi(rounds_setting) > 0 ? std::atoi(rounds_setting) : 4;
    FormatSample sample;
    const std::map<std::string, std::string> old_files = files_of(sample.raw());
    std::mt19937 random(std::random_device{}());
    for (const Format& format : {FORMATS[0], FORMATS[2]}) {
        SCOPED_TRACE(format.name);
        const fs::path finished = sample.make(format, "finished.img");
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(sample.run(finished).status, 0);
        const auto range = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        const std::map<std::string, std::string> new_files = files_of(as_raw(finished, format.driver));
        int renewed = 0;
        for (int round = 0; round < rounds; ++round) {
            const fs::path image = sample.make(format, "killed.img");
            // Every other round near the end, where the image is renewed.
            const auto count = static_cast<unsigned long>(range.count()) + 1;
            const auto delay = std::chrono::microseconds(round % 2 == 0 ? random() % count : count * 6 / 10 + random() % (count / 2));
            const bool whole_tree = round % 2 == 1;
            const std::string when = std::string(whole_tree ? "every process" : "qb734") + " killed after " +
                                     std::to_string(delay.count()) + " us";
            const pid_t pid = sample.start(image, {}, true);
            std::this_thread::sleep_for(delay);
            // The programs qb734 starts run in process groups of their own;
            // those of QEMU's tools die with it in any case.
            kill(pid, SIGKILL);
            if (whole_tree) kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            while (waitpid(-1, nullptr, 0) > 0) {
            }
            ASSERT_TRUE(checks_clean(image, format.driver)) << when;
            const std::map<std::string, std::string> now = files_of(as_raw(image, format.driver));
            if (now == new_files) ++renewed;
            else ASSERT_EQ(now, old_files) << when;
            fs::remove(image.string() + ".raw");
        }
        // The next run clears what a killed one left, and works.
        e2e::ProcessOptions next;
        next.env = {{"QB734_DRIVE_C", (sample.dir() / "killed.img").string()}, {"TMPDIR", sample.scratch().string()}};
        next.unset_env = {"QB734_DISK"};
        EXPECT_EQ(e2e::run_process({QB734_COMMAND_COM, "/c", "copy", "c:\\config.sys", "c:\\again.sys"}, next).status, 0);
        EXPECT_EQ(left_over(sample), std::vector<std::string>{});
        std::cout << "[ rounds ] " << format.name << ": " << rounds << " killed runs, " << renewed << " renewed\n";
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

} // namespace
