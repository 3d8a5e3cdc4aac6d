// Images in QEMU's formats worked on through a private raw copy: made with
// qemu-img from a raw FAT disk built here, changed on the copy, written back,
// and looked at again with qemu-img as a user would.
#include "dos/qemu/converted_drive.hpp"
#include "dos/qemu/converted_image.hpp"
#include "dos/qemu/image_format.hpp"
#include "dos/qemu/qemu_tool.hpp"
#include "image_tools.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A refusal for want of room never shows the same figure twice.
TEST(RoomFigures, ShortfallNeverReadsAsEqualFigures)
{
    constexpr uint64_t MiB = 1 << 20;
    const struct {
        uint64_t needed, free;
        const char* shown;
    } cases[] = {
        {576 * 1024, 36 * 1024, "1 MiB needed, 0 MiB free"},
        {MiB + 1, MiB, "2 MiB needed, 1 MiB free"},
        {10 * MiB, 10 * MiB - 100 * 1024, "10 MiB needed, 9 MiB free"},
        {MiB, MiB - 1, "1 MiB needed, 0 MiB free"},
    };
    for (const auto& c : cases) EXPECT_EQ(dos::room_figures(c.needed, c.free), c.shown) << c.needed << "/" << c.free;
}
using image_tools::run;

struct FormatCase {
    const char* name;
    std::vector<std::string> create; // qemu-img convert options for it
};

const std::vector<FormatCase> FORMATS = {
    {"qcow2", {"-O", "qcow2", "-o", "cluster_size=16384"}},
    {"qcow2 compat 0.10", {"-O", "qcow2", "-o", "compat=0.10"}},
    {"vhd dynamic", {"-O", "vpc", "-o", "subformat=dynamic"}},
    {"vhdx", {"-O", "vhdx", "-o", "block_size=1M"}},
    {"vdi dynamic", {"-O", "vdi"}},
    {"vdi static", {"-O", "vdi", "-o", "static=on"}},
    {"vmdk", {"-O", "vmdk"}},
};

// qemu-img info without what a rewrite may change: the sizes on disk, the
// file name, and a VMDK's content id, which every write of new data renews
// (that is how VMDK tells a changed disk).
std::string info_without_sizes(const fs::path& image)
{
    const image_tools::ToolRun info = run({"qemu-img", "info", "-U", image.string()});
    std::istringstream lines(info.output);
    std::string kept, line;
    while (std::getline(lines, line))
        if (line.find("disk size:") == std::string::npos && !line.starts_with("image:") &&
            line.find("filename:") == std::string::npos && !line.starts_with("    cid:"))
            kept += line + "\n";
    return kept;
}

// The disk as a raw byte string, as QEMU reads it.
std::string disk_bytes(const fs::path& image, const std::string& format, const std::vector<std::string>& more = {})
{
    const fs::path out = image.string() + ".bytes";
    std::vector<std::string> args{"qemu-img", "convert", "-U", "-f", format};
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"-O", "raw", image.string(), out.string()});
    const image_tools::ToolRun converted = run(args);
    EXPECT_EQ(converted.status, 0) << converted.output;
    std::string bytes = scratch::read_file(out);
    fs::remove(out);
    return bytes;
}

std::string format_of(const FormatCase& c)
{
    const auto at = std::find(c.create.begin(), c.create.end(), "-O");
    return *(at + 1);
}

class ConvertedImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!dos::find_qemu_tool("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
        raw = dir / "disk.img";
        image_tools::make_fat16_disk(raw);
        scratch::write_file(dir / "config.sys", "FILES=30\r\n");
        ASSERT_EQ(run({"mcopy", "-i", raw.string() + "@@1M", (dir / "config.sys").string(), "::/CONFIG.SYS"}).status, 0);
    }
    fs::path make(const FormatCase& c, const std::string& name = "disk.qimg")
    {
        const fs::path image = dir / name;
        std::vector<std::string> args{"qemu-img", "convert", "-f", "raw"};
        args.insert(args.end(), c.create.begin(), c.create.end());
        args.insert(args.end(), {raw.string(), image.string()});
        const image_tools::ToolRun made = run(args);
        EXPECT_EQ(made.status, 0) << made.output;
        return image;
    }
    // A change made on the raw copy, as the drive would make it.
    static void change(const dos::ConvertedImage& image, const std::string& text)
    {
        const fs::path file = fs::path(image.raw_path()).parent_path() / "new.sys";
        scratch::write_file(file, text);
        ASSERT_EQ(run({"mcopy", "-o", "-i", image.raw_path() + "@@1M", file.string(), "::/CONFIG.SYS"}).status, 0);
        fs::remove(file);
    }
    static std::string config_sys(const fs::path& raw_disk)
    {
        return run({"mtype", "-i", raw_disk.string() + "@@1M", "::/CONFIG.SYS"}).output;
    }
    scratch::TempDir dir;
    fs::path raw;
};

TEST_F(ConvertedImageTest, EachFormatKeepsItsOptionsAndTakesTheChanges)
{
    for (const FormatCase& c : FORMATS) {
        SCOPED_TRACE(c.name);
        const fs::path image = make(c);
        fs::permissions(image, fs::perms(0640));
        const std::string info_before = info_without_sizes(image);
        std::string error;
        auto converted = dos::ConvertedImage::open(image.string(), {}, error);
        ASSERT_TRUE(converted) << error;
        EXPECT_EQ(converted->format().format, format_of(c));
        // The raw copy is the disk as QEMU reads it.
        EXPECT_EQ(scratch::read_file(converted->raw_path()), disk_bytes(image, format_of(c)));
        change(*converted, "DEVICE=C:\\QMM.SYS\r\nFILES=30\r\n");
        const std::string expected = scratch::read_file(converted->raw_path());
        bool written = false;
        ASSERT_TRUE(converted->write_back(error, written)) << error;
        EXPECT_TRUE(written);
        EXPECT_TRUE(converted->wrote_changed_blocks_only());
        EXPECT_EQ(info_without_sizes(image), info_before);
        const image_tools::ToolRun checked = run({"qemu-img", "check", "-U", image.string()});
        EXPECT_TRUE(checked.status == 0 || checked.output.find("does not support checks") != std::string::npos)
            << checked.output;
        EXPECT_EQ(disk_bytes(image, format_of(c)), expected);
        EXPECT_EQ(fs::status(image).permissions(), fs::perms(0640));
        // The image is held until the end: an emulator would be refused.
        const int held = open(image.c_str(), O_RDONLY);
        EXPECT_TRUE(dos::image_lock_holder(held));
        close(held);
        // No file of the renewal stays beside the image.
        EXPECT_EQ(scratch::listing(dir.path()), (std::vector<std::string>{"config.sys", "disk.img", "disk.img.sfdisk", "disk.qimg"}));
        converted.reset();
        fs::remove(image);
    }
}

// Without qemu-io the changes still go in: every cluster QEMU finds different.
TEST_F(ConvertedImageTest, WithoutQemuIoEveryDifferentClusterIsWritten)
{
    const fs::path tools = dir / "tools";
    fs::create_directories(tools);
    fs::create_symlink(*dos::find_qemu_tool("qemu-img"), tools / "qemu-img");
    const std::string path = std::getenv("PATH");
    for (const FormatCase& c : {FORMATS[0], FORMATS[2]}) {
        SCOPED_TRACE(c.name);
        const fs::path image = make(c);
        std::string error;
        auto converted = dos::ConvertedImage::open(image.string(), {}, error);
        ASSERT_TRUE(converted) << error;
        change(*converted, "FILES=55\r\n");
        setenv("PATH", tools.c_str(), 1);
        bool written = false;
        const bool ok = converted->write_back(error, written);
        setenv("PATH", path.c_str(), 1);
        ASSERT_TRUE(ok) << error;
        EXPECT_TRUE(written);
        EXPECT_FALSE(converted->wrote_changed_blocks_only());
        EXPECT_EQ(disk_bytes(image, format_of(c)), scratch::read_file(converted->raw_path()));
        converted.reset();
        fs::remove(image);
    }
}

// An image named through a link (or a chain of them) is the file behind it:
// that file is renewed and the link stays a link to it.
TEST_F(ConvertedImageTest, AnImageNamedThroughALinkRenewsTheFileBehindIt)
{
    const fs::path image = make(FORMATS[0]);
    fs::create_directory(dir / "elsewhere");
    const fs::path link = dir / "elsewhere" / "link.qimg";
    const fs::path link_to_link = dir / "link2.qimg";
    fs::create_symlink(image, link);
    fs::create_symlink(link, link_to_link);
    for (const fs::path& named : {link, link_to_link}) {
        std::string error;
        auto converted = dos::ConvertedImage::open(named.string(), {}, error);
        ASSERT_TRUE(converted) << named << ": " << error;
        const std::string text = "DEVICE=" + named.filename().string() + "\r\n";
        change(*converted, text);
        bool written = false;
        ASSERT_TRUE(converted->write_back(error, written)) << error;
        EXPECT_TRUE(written);
        converted.reset();
        EXPECT_TRUE(fs::is_symlink(named));
        EXPECT_EQ(fs::read_symlink(link), image);
        const fs::path read_back = dir / "read_back.img";
        ASSERT_EQ(run({"qemu-img", "convert", "-O", "raw", image.string(), read_back.string()}).status, 0);
        EXPECT_EQ(config_sys(read_back), text) << named;
    }
}

// The base of a differencing disk is kept as a running emulator keeps it:
// while the overlay is open no one may write to the base (a drive of this
// program, qemu-io), two overlays may share it, and an overlay whose base
// someone is writing to is refused.
TEST_F(ConvertedImageTest, TheBaseOfAnOpenOverlayIsKeptFromWriters)
{
    const fs::path base = make(FORMATS[0], "base.qcow2");
    const auto overlay = [&](const std::string& name) {
        EXPECT_EQ(run({"qemu-img", "create", "-q", "-f", "qcow2", "-b", "base.qcow2", "-F", "qcow2", (dir / name).string()})
                      .status,
                  0);
        return dir / name;
    };
    const fs::path first = overlay("first.qcow2");
    const fs::path second = overlay("second.qcow2");
    const std::string base_bytes = scratch::read_file(base);
    {
        std::string error;
        auto open_first = dos::ConvertedImage::open(first.string(), {}, error);
        ASSERT_TRUE(open_first) << error;
        auto open_second = dos::ConvertedImage::open(second.string(), {}, error);
        EXPECT_TRUE(open_second) << "two overlays share one base: " << error;
        EXPECT_FALSE(dos::lock_image(base.string(), false, error)) << "a drive on the base";
        EXPECT_NE(error.find("backing file of another drive"), std::string::npos) << error;
        const image_tools::ToolRun written = run({"qemu-io", "-f", "qcow2", "-c", "write -q 0 512", base.string()});
        EXPECT_NE(written.status, 0) << "qemu-io wrote the base: " << written.output;
        EXPECT_TRUE(scratch::read_file(base) == base_bytes) << "the base changed";
    }
    std::string error;
    {
        std::optional<dos::ImageLock> writer = dos::lock_image(base.string(), false, error);
        ASSERT_TRUE(writer) << "free again once the overlays are closed: " << error;
        for (const bool force : {false, true}) {
            // Not even with force: an overlay over a changing base is another disk.
            dos::ConvertedImage::Options options;
            options.force = force;
            EXPECT_FALSE(dos::ConvertedImage::open(first.string(), options, error)) << force;
            EXPECT_NE(error.find("that another program is writing to"), std::string::npos) << error;
        }
    }
    EXPECT_TRUE(dos::ConvertedImage::open(first.string(), {}, error)) << error;
}

// An overlay named through a link into another folder reads the base that
// QEMU reads when given the same name: the one beside the link.
TEST_F(ConvertedImageTest, AnOverlayNamedThroughALinkReadsTheBaseBesideTheLink)
{
    fs::create_directories(dir / "d");
    fs::create_directories(dir / "other");
    fs::rename(make(FORMATS[0], "b1.qcow2"), dir / "d" / "base.qcow2");
    fs::rename(make(FORMATS[0], "b2.qcow2"), dir / "other" / "base.qcow2");
    std::string error;
    {
        auto other_base = dos::ConvertedImage::open((dir / "other" / "base.qcow2").string(), {}, error);
        ASSERT_TRUE(other_base) << error;
        change(*other_base, "FILES=99\r\n");
        bool written = false;
        ASSERT_TRUE(other_base->write_back(error, written)) << error;
    }
    ASSERT_EQ(run({"qemu-img", "create", "-q", "-f", "qcow2", "-b", "base.qcow2", "-F", "qcow2",
                   (dir / "other" / "top.qcow2").string()})
                  .status,
              0);
    fs::create_symlink(dir / "other" / "top.qcow2", dir / "d" / "top.qcow2");
    auto top = dos::ConvertedImage::open((dir / "d" / "top.qcow2").string(), {}, error);
    ASSERT_TRUE(top) << error;
    EXPECT_EQ(config_sys(top->raw_path()), "FILES=30\r\n") << "the base beside the link, as QEMU reads it";
    scratch::write_file(dir / "view.raw", disk_bytes(dir / "d" / "top.qcow2", "qcow2"));
    EXPECT_EQ(config_sys(dir / "view.raw"), "FILES=30\r\n") << "QEMU's own view, for the record";
}

// The image renamed and its name taken by another file while the run goes
// on: the changes are kept beside it under a name in plain sight, told, and
// left there by the next run, which clears only what dead runs left hidden.
TEST_F(ConvertedImageTest, ChangesForAnImageReplacedMeanwhileAreKeptInPlainSight)
{
    const struct {
        const char* name;
        std::string image_name;
        bool kept_name_taken;
    } cases[] = {
        {"the kept name free", "disk.qimg", false},
        {"the kept name taken", "disk.qimg", true},
        {"a name as long as the kept name allows", std::string(231, 'd') + ".qimg", false},
        {"a name too long for the names made beside it", std::string(245, 'd') + ".qimg", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch::TempDir folder;
        const fs::path image = folder / c.image_name;
        fs::rename(make(FORMATS[0]), image);
        // The run, in a process of its own that has ended by the time of the next.
        int told[2];
        ASSERT_EQ(pipe(told), 0);
        const pid_t run_pid = fork();
        if (run_pid == 0) {
            close(told[0]);
            if (c.kept_name_taken) scratch::write_file(folder / dos::kept_image_name(c.image_name, getpid()), "taken");
            std::string error;
            auto converted = dos::ConvertedImage::open(image.string(), {}, error);
            if (!converted) _exit(2);
            change(*converted, "FILES=55\r\n");
            converted->set_step_hook([&](int step) {
                if (step != 3) return;
                fs::rename(image, folder / "moved.qimg");
                scratch::write_file(image, "another file");
            });
            bool written = false;
            const bool renewed = converted->write_back(error, written);
            const std::string kept = converted->kept_path() + "\n";
            (void)!write(told[1], kept.data(), kept.size());
            _exit(!renewed && !written && error.find(converted->kept_path()) != std::string::npos ? 0 : 3);
        }
        close(told[1]);
        std::string kept_path;
        char buffer[4096];
        for (ssize_t got; (got = read(told[0], buffer, sizeof buffer)) > 0;) kept_path.append(buffer, static_cast<std::size_t>(got));
        close(told[0]);
        int status = 0;
        waitpid(run_pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ASSERT_FALSE(kept_path.empty());
        const fs::path kept = kept_path.substr(0, kept_path.size() - 1);
        EXPECT_FALSE(kept.filename().string().starts_with(".")) << kept << ": in plain sight";
        ASSERT_TRUE(fs::exists(kept)) << kept;
        fs::remove(image);
        fs::rename(folder / "moved.qimg", image);
        std::string error;
        EXPECT_TRUE(dos::ConvertedImage::open(image.string(), {}, error)) << error;
        ASSERT_TRUE(fs::exists(kept)) << "the next run removed the changes it was told of";
        fs::copy_file(kept, folder / "kept.qcow2"); // a short name to read it by
        scratch::write_file(folder / "kept.raw", disk_bytes(folder / "kept.qcow2", "qcow2"));
        EXPECT_EQ(config_sys(folder / "kept.raw"), "FILES=55\r\n");
    }
}

// The drive is named, in messages and the account, where its image is now:
// in the folder it was moved to, or, once another file has taken its name,
// by that name with a word that it is no longer there.
TEST_F(ConvertedImageTest, TheDriveIsNamedWhereItsImageIsNow)
{
    struct Case {
        const char* name;
        bool replace; // another file takes the name; else the folder is moved
    };
    for (const Case c : {Case{"folder moved", false}, Case{"name taken", true}}) {
        SCOPED_TRACE(c.name);
        fs::create_directory(dir / "d");
        const fs::path image = dir / "d" / "c.qcow2";
        fs::rename(make(FORMATS[0]), image);
        std::string error;
        auto drive = dos::ConvertedDrive::open(image.string(), {}, error);
        ASSERT_TRUE(drive) << error;
        if (c.replace) {
            fs::copy_file(image, dir / "d" / "other.qcow2");
            fs::rename(dir / "d" / "other.qcow2", image);
        } else {
            fs::rename(dir / "d", dir / "d2");
        }
        const std::string named = drive->host_name_of(dos::DosPath{});
        const std::string expected = c.replace ? "the image " + image.string() + ", no longer under that name"
                                               : "the image " + (fs::canonical(dir.path()) / "d2" / "c.qcow2").string();
        EXPECT_EQ(named, expected);
        drive.reset();
        fs::remove_all(dir / (c.replace ? "d" : "d2"));
    }
}

// An ending signal held while the image is read (as qb734 holds them while
// its drives are opened) stops the reading tool at once: the open fails,
// told, and the signal ends the process as soon as it is let through. The
// stand-in qemu-img waits a minute before it reads.
TEST_F(ConvertedImageTest, AHeldSignalStopsTheToolThatReads)
{
    const fs::path image = make(FORMATS[0]);
    const fs::path tools = dir / "slow";
    fs::create_directory(tools);
    const std::optional<std::string> real = dos::find_qemu_tool("qemu-img");
    scratch::write_file(tools / "qemu-img",
                        "#!/bin/sh\n[ \"$1\" = map ] && sleep 60\nexec '" + *real + "' \"$@\"\n");
    fs::permissions(tools / "qemu-img", fs::perms::owner_all);
    const std::string path = tools.string() + ":" + std::getenv("PATH");
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(told[0]);
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGTERM);
        sigprocmask(SIG_BLOCK, &held, nullptr);
        setenv("PATH", path.c_str(), 1);
        std::string error;
        const bool opened = dos::ConvertedImage::open(image.string(), {}, error) != nullptr;
        const std::string report = (opened ? "opened" : error) + "\n";
        (void)!write(told[1], report.data(), report.size());
        sigprocmask(SIG_UNBLOCK, &held, nullptr);
        _exit(3); // not reached: the signal that stopped the tool ends it
    }
    close(told[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(child, SIGTERM);
    std::string report;
    char buffer[512];
    for (ssize_t got; (got = read(told[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(got));
    close(told[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_NE(report.find("stopped by a signal"), std::string::npos) << report;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

TEST_F(ConvertedImageTest, AnUnchangedCopyWritesNothing)
{
    const fs::path image = make(FORMATS[0]);
    struct stat before {};
    ASSERT_EQ(stat(image.c_str(), &before), 0);
    std::string error;
    auto converted = dos::ConvertedImage::open(image.string(), {}, error);
    ASSERT_TRUE(converted) << error;
    // Read only: mtools looks, nothing is written.
    ASSERT_EQ(run({"mdir", "-i", converted->raw_path() + "@@1M", "::/"}).status, 0);
    EXPECT_FALSE(converted->changed());
    bool written = true;
    ASSERT_TRUE(converted->write_back(error, written)) << error;
    EXPECT_FALSE(written);
    struct stat after {};
    ASSERT_EQ(stat(image.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(ConvertedImageTest, SnapshotsAndBackingFilesAreKeptAsTheyWere)
{
    // A snapshot of the first state, then a change written back: the
    // snapshot still holds the first state.
    const fs::path snapped = make(FORMATS[0], "snapped.qcow2");
    ASSERT_EQ(run({"qemu-img", "snapshot", "-c", "before", snapped.string()}).status, 0);
    const std::string first = disk_bytes(snapped, "qcow2");
    const std::string snapshots = run({"qemu-img", "snapshot", "-l", snapped.string()}).output;

    // An overlay naming its base by a relative name, the way a differencing disk does.
    const fs::path base = make(FORMATS[0], "base.qcow2");
    const std::string base_bytes = scratch::read_file(base);
    ASSERT_EQ(run({"qemu-img", "create", "-q", "-f", "qcow2", "-b", "base.qcow2", "-F", "qcow2", (dir / "overlay.qcow2").string()})
                  .status,
              0);
    const std::string chain = info_without_sizes(dir / "overlay.qcow2");

    for (const fs::path& image : {snapped, dir / "overlay.qcow2"}) {
        SCOPED_TRACE(image.filename().string());
        std::string error;
        auto converted = dos::ConvertedImage::open(image.string(), {}, error);
        ASSERT_TRUE(converted) << error;
        EXPECT_EQ(config_sys(converted->raw_path()), "FILES=30\r\n");
        change(*converted, "FILES=40\r\n");
        bool written = false;
        ASSERT_TRUE(converted->write_back(error, written)) << error;
        EXPECT_TRUE(written);
        EXPECT_EQ(disk_bytes(image, "qcow2"), scratch::read_file(converted->raw_path()));
        EXPECT_EQ(run({"qemu-img", "check", "-U", image.string()}).status, 0);
    }
    EXPECT_EQ(run({"qemu-img", "snapshot", "-l", snapped.string()}).output, snapshots);
    EXPECT_EQ(disk_bytes(snapped, "qcow2", {"-l", "before"}), first);
    EXPECT_EQ(info_without_sizes(dir / "overlay.qcow2"), chain);
    EXPECT_EQ(scratch::read_file(base), base_bytes);
}

TEST_F(ConvertedImageTest, WhatCannotBeWrittenIsRefusedWithTheReason)
{
    struct Refused {
        const char* name;
        std::vector<std::string> create;
        const char* reason;
    };
    const std::vector<Refused> cases = {
        {"streamOptimized vmdk", {"-O", "vmdk", "-o", "subformat=streamOptimized"}, "monolithicSparse"},
        {"split vmdk", {"-O", "vmdk", "-o", "subformat=twoGbMaxExtentSparse"}, "monolithicSparse"},
        {"qed", {"-O", "qed"}, "a format qb734 does not write"},
        {"raw without FAT", {"-O", "raw"}, nullptr},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path image;
        if (c.reason) {
            image = make({c.name, c.create}, "refused.img");
        } else {
            image = dir / "refused.img";
            scratch::write_file(image, std::string(1 << 20, 'x'));
        }
        const std::string bytes = scratch::read_file(image);
        std::string error;
        EXPECT_FALSE(dos::ConvertedImage::open(image.string(), {}, error));
        EXPECT_NE(error.find(c.reason ? c.reason : "neither a FAT file system nor a partition table"), std::string::npos)
            << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(scratch::read_file(image), bytes);
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with("refused")) fs::remove(entry.path());
    }
}

// Too little room for the raw copy (in TMPDIR) or for the new image (beside
// the old one) is told before anything is made. Small file systems are
// tmpfs mounts in a mount namespace of a child's own, so root only.
TEST_F(ConvertedImageTest, TooLittleRoomIsToldBeforeAnythingChanges)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const fs::path image = make(FORMATS[0]);
    const fs::path small = dir / "small";
    fs::create_directories(small);
    for (const bool raw_copy : {true, false}) {
        SCOPED_TRACE(raw_copy ? "the raw copy" : "the new image");
        const pid_t child = fork();
        if (child == 0) {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
                _exit(10);
            fs::path opened = image;
            if (raw_copy) {
                setenv("TMPDIR", small.c_str(), 1);
                scratch::write_file(small / "filler", std::string(1000 * 1024, 'x'));
            } else {
                opened = small / "disk.qimg";
                fs::copy_file(image, opened);
                // 16 KiB left: far less than the image and what may change in it.
                struct statvfs room {};
                statvfs(small.c_str(), &room);
                scratch::write_file(small / "filler", std::string(room.f_bavail * room.f_frsize - 16 * 1024, 'x'));
            }
            const std::string before = scratch::read_file(opened);
            std::string error;
            const bool refused = !dos::ConvertedImage::open(opened.string(), {}, error) &&
                                 error.find("too little room") != std::string::npos &&
                                 error.find(raw_copy ? "for the raw copy" : "for the new image") != std::string::npos;
            if (!refused) std::fprintf(stderr, "%s\n", error.c_str());
            const bool untouched = scratch::read_file(opened) == before;
            std::size_t made = 0;
            for ([[maybe_unused]] const auto& entry : fs::directory_iterator(small)) ++made;
            _exit(!refused ? 1 : !untouched ? 2 : made != (raw_copy ? 1 : 2) ? 3 : 0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 10) GTEST_SKIP() << "no tmpfs mount here";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

TEST_F(ConvertedImageTest, AnImageAQemuProcessHoldsIsRefused)
{
    const fs::path image = make(FORMATS[0]);
    // qemu-io waits for commands on a pipe while it holds the image.
    int commands[2];
    ASSERT_EQ(pipe(commands), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        dup2(commands[0], 0);
        close(commands[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execlp("qemu-io", "qemu-io", "-f", "qcow2", image.c_str(), nullptr);
        _exit(127);
    }
    close(commands[0]);
    const int fd = open(image.c_str(), O_RDONLY);
    for (int i = 0; i < 200 && !dos::image_lock_holder(fd); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    close(fd);
    std::string error;
    EXPECT_FALSE(dos::ConvertedImage::open(image.string(), {}, error));
    EXPECT_NE(error.find("in use by an emulator"), std::string::npos) << error;
    close(commands[1]); // qemu-io ends at the end of its input
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(dos::ConvertedImage::open(image.string(), {}, error)) << error;
}

TEST_F(ConvertedImageTest, WithoutQemuToolsTheMessageNamesThePackage)
{
    const fs::path image = make(FORMATS[0]);
    const std::string path = std::getenv("PATH");
    setenv("PATH", dir.path().c_str(), 1);
    std::string error;
    EXPECT_FALSE(dos::ConvertedImage::open(image.string(), {}, error));
    setenv("PATH", path.c_str(), 1);
    EXPECT_NE(error.find("install the package qemu-utils"), std::string::npos) << error;
}

// A kill right after each step of the renewal: before the rename the image
// is the old one, after it the new one, and always clean.
TEST_F(ConvertedImageTest, AKillAfterEachStepOfTheRenewalLeavesOldOrNew)
{
    for (const FormatCase& c : {FORMATS[0], FORMATS[2]}) {
        for (int killed_at = 1; killed_at <= 4; ++killed_at) {
            SCOPED_TRACE(std::string(c.name) + ", killed after step " + std::to_string(killed_at));
            const fs::path image = make(c);
            const std::string old_bytes = disk_bytes(image, format_of(c));
            const pid_t run_pid = fork();
            if (run_pid == 0) {
                std::string error;
                auto converted = dos::ConvertedImage::open(image.string(), {}, error);
                if (!converted) _exit(2);
                change(*converted, "FILES=99\r\n");
                converted->set_step_hook([killed_at](int step) {
                    if (step == killed_at) raise(SIGKILL);
                });
                bool written = false;
                converted->write_back(error, written);
                _exit(3);
            }
            int status = 0;
            waitpid(run_pid, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            const image_tools::ToolRun checked = run({"qemu-img", "check", "-f", format_of(c), image.string()});
            EXPECT_TRUE(checked.status == 0 || checked.output.find("does not support checks") != std::string::npos)
                << checked.output;
            const fs::path now = dir / "now.raw";
            scratch::write_file(now, disk_bytes(image, format_of(c)));
            EXPECT_EQ(config_sys(now), killed_at < 4 ? "FILES=30\r\n" : "FILES=99\r\n");
            if (killed_at < 4) {
                EXPECT_EQ(scratch::read_file(now), old_bytes);
            }
            fs::remove(image);
        }
    }
}

// SIGTERM, SIGHUP and SIGINT in the middle of the renewal wait for its end:
// the signal then ends the process with the new image in place.
TEST_F(ConvertedImageTest, ATerminationSignalDuringTheRenewalWaitsForItsEnd)
{
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal_number));
        const fs::path image = make(FORMATS[0]);
        const pid_t run_pid = fork();
        if (run_pid == 0) {
            signal(signal_number, SIG_DFL);
            std::string error;
            auto converted = dos::ConvertedImage::open(image.string(), {}, error);
            if (!converted) _exit(2);
            change(*converted, "FILES=77\r\n");
            converted->set_step_hook([signal_number](int step) {
                if (step == 2) raise(signal_number);
            });
            bool written = false;
            converted->write_back(error, written);
            _exit(3); // not reached: the signal ends it once the renewal is done
        }
        int status = 0;
        waitpid(run_pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        const fs::path now = dir / "now.raw";
        scratch::write_file(now, disk_bytes(image, "qcow2"));
        EXPECT_EQ(config_sys(now), "FILES=77\r\n");
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".disk.qimg")) << entry.path();
        fs::remove(image);
    }
}

// A kill at any moment of a run (the conversion, the change, the renewal)
// leaves the old image or the new one, whole; the next run clears what the
// killed one left. QB734_IMAGE_KILL_TRIES sets the number of kills.
TEST_F(ConvertedImageTest, AKillAtAnyMomentLeavesTheOldImageOrTheNew)
{
    const char* tries_setting = std::getenv("QB734_IMAGE_KILL_TRIES");
    const int tries = tries_setting ? std::atoi(tries_setting) : 6;
    for (const FormatCase& c : {FORMATS[0], FORMATS[2]}) {
        SCOPED_TRACE(c.name);
        const fs::path image = make(c);
        const std::string format = format_of(c);
        std::string current = disk_bytes(image, format);
        std::mt19937 random(20);
        int renewed = 0;
        for (int i = 0; i < tries; ++i) {
            const pid_t run_pid = fork();
            if (run_pid == 0) {
                std::string error;
                auto converted = dos::ConvertedImage::open(image.string(), {}, error);
                if (!converted) _exit(2);
                change(*converted, "FILES=" + std::to_string(i) + "\r\n");
                bool written = false;
                _exit(converted->write_back(error, written) && written ? 0 : 3);
            }
            // Somewhere in the ~0.1-0.3 s a run takes.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 300000));
            kill(run_pid, SIGKILL);
            int status = 0;
            waitpid(run_pid, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0) << "try " << i << " status " << status;
            const image_tools::ToolRun checked = run({"qemu-img", "check", "-U", "-f", format, image.string()});
            ASSERT_TRUE(checked.status == 0 || checked.output.find("does not support checks") != std::string::npos)
                << "try " << i << ": " << checked.output;
            const std::string now = disk_bytes(image, format);
            const fs::path raw_now = dir / "now.raw";
            scratch::write_file(raw_now, now);
            const std::string text = config_sys(raw_now);
            if (now != current) {
                ASSERT_EQ(text, "FILES=" + std::to_string(i) + "\r\n") << "try " << i;
                ++renewed;
                current = now;
            }
        }
        // The next run clears the new image a killed one left.
        std::string error;
        ASSERT_TRUE(dos::ConvertedImage::open(image.string(), {}, error)) << error;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".disk.qimg")) << entry.path();
        RecordProperty("renewed", renewed);
        fs::remove(image);
    }
}

} // namespace
