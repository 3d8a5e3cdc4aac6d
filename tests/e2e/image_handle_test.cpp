// Drive C: on a disk image as qb734 opened and locked it, against a person
// who changes the host under it while qb734 waits at the main menu: the
// installation goes into the image qb734 holds, never into the file now at
// its name; a command.com started on its own finds the image held however it
// names it; and a stale lock setting lets no prompt write under qb734's lock.
#include "prompt_process.hpp"
#include "qb734_session.hpp"
#include "tests/dos/image_tools.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using e2e::Qb734Session;
using e2e::shows;

#define REQUIRE_TMUX()                                                                                                 \
    if (!e2e::tmux_available()) GTEST_SKIP() << "tmux is not installed"

const dos::VolumeLocation PARTITION{2048 * 512, 30720 * 512, 1};

// qb734 on the sample's hard-disk image as drive C:, the sample's folder as the utility disk.
e2e::SessionOptions on_the_sample_image(const fs::path& sample)
{
    e2e::SessionOptions options;
    options.disk_setup = [sample](const fs::path& disk) {
        const e2e::ProcessResult made = e2e::run_process({QB734_BINARY, "--sample", sample.string()});
        if (made.status != 0) throw std::runtime_error("qb734 --sample failed: " + made.err);
        for (const auto& entry : fs::directory_iterator(sample / "disk")) fs::copy(entry.path(), disk / entry.path().filename());
    };
    options.args = {"--drive", "C=" + (sample / "drive_c.img").string()};
    return options;
}

TEST(ImageHandles, ImageReplacedAtTheMenuKeepsTheInstallationInTheImageOpened)
{
    REQUIRE_TMUX();
    scratch::TempDir top;
    const fs::path image = top.path() / "sample" / "drive_c.img";
    const fs::path kept = top.path() / "kept.img"; // a second name for the image qb734 opened
    const fs::path other = top.path() / "other.img";
    Qb734Session session(on_the_sample_image(top.path() / "sample"));
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU "));
    fs::copy_file(image, other);
    const std::string other_bytes = scratch::read_file(other);
    fs::create_hard_link(image, kept);
    fs::rename(other, image);

    ASSERT_TRUE(e2e::install_to_default(session));
    session.send_keys({"Down", "Enter"});
    EXPECT_EQ(session.wait_for_exit(), 0);

    EXPECT_EQ(scratch::read_file(image), other_bytes) << "the file now at the image's name is untouched";
    EXPECT_EQ(image_tools::mtype(kept, PARTITION, "/CONFIG.SYS"), e2e::INSTALLED_CONFIG);
    EXPECT_EQ(image_tools::mtype(kept, PARTITION, "/CONFIG.BAK"), e2e::SAMPLE_CONFIG);
    EXPECT_EQ(image_tools::mtype(kept, PARTITION, "/QBMEM/QMM.SYS"),
              scratch::read_file(session.folder() / "disk" / "qmm.sys"));
}

// While qb734 holds drive C:'s image: a command.com that names the image as
// its utility disk, or by another name (a hard link), waits and is refused.
// The same for an image in one of QEMU's formats, whose folder is moved away
// at the menu and a copy put in its place: the installation goes into the
// image opened, renewed in the folder it was opened in, and the copy at the
// old name is untouched.
TEST(ImageHandles, QcowImageWhoseFolderIsMovedAtTheMenuKeepsTheInstallationInTheImageOpened)
{
    REQUIRE_TMUX();
    if (image_tools::run({"qemu-img", "--version"}).status != 0) GTEST_SKIP() << "qemu-img is not installed";
    scratch::TempDir top;
    const fs::path folder = top.path() / "d";
    const fs::path moved = top.path() / "d2";
    e2e::SessionOptions options = on_the_sample_image(top.path() / "sample");
    const auto make_sample = options.disk_setup;
    options.disk_setup = [&](const fs::path& disk) {
        make_sample(disk);
        fs::create_directories(folder);
        const image_tools::ToolRun made = image_tools::run(
            {"qemu-img", "convert", "-f", "raw", "-O", "qcow2", (top.path() / "sample" / "drive_c.img").string(),
             (folder / "c.qcow2").string()});
        if (made.status != 0) throw std::runtime_error("qemu-img convert failed: " + made.output);
    };
    options.args = {"--drive", "C=" + (folder / "c.qcow2").string()};
    Qb734Session session(options);
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU "));
    fs::rename(folder, moved);
    fs::create_directories(folder);
    fs::copy_file(moved / "c.qcow2", folder / "c.qcow2");
    const std::string copy_bytes = scratch::read_file(folder / "c.qcow2");

    ASSERT_TRUE(e2e::install_to_default(session));
    session.send_keys({"Down", "Enter"});
    EXPECT_EQ(session.wait_for_exit(), 0);

    EXPECT_EQ(scratch::read_file(folder / "c.qcow2"), copy_bytes) << "the file now at the image's name is untouched";
    EXPECT_EQ(scratch::listing(folder), (std::vector<std::string>{"c.qcow2"})) << "no new image left beside it";
    const fs::path raw = top.path() / "opened.raw";
    ASSERT_EQ(image_tools::run({"qemu-img", "convert", "-U", "-f", "qcow2", "-O", "raw", (moved / "c.qcow2").string(),
                                raw.string()})
                  .status,
              0);
    EXPECT_EQ(image_tools::mtype(raw, PARTITION, "/CONFIG.SYS"), e2e::INSTALLED_CONFIG);
    EXPECT_EQ(image_tools::mtype(raw, PARTITION, "/CONFIG.BAK"), e2e::SAMPLE_CONFIG);
}

TEST(ImageHandles, StandaloneInterpreterFindsTheImageHeldHoweverItIsNamed)
{
    REQUIRE_TMUX();
    scratch::TempDir top;
    const fs::path image = top.path() / "sample" / "drive_c.img";
    Qb734Session session(on_the_sample_image(top.path() / "sample"));
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU "));
    fs::create_hard_link(image, top.path() / "link.img");

    const struct {
        const char* what;
        std::map<std::string, std::string> env;
        const char* line;
    } cases[] = {
        {"the utility disk", {{"QB734_DISK", image.string() + ":1"}}, "del config.sys"},
        {"drive D: by a second name", {{"QB734_DRIVE_D", (top.path() / "link.img").string() + ":1"}},
         "del d:\\config.sys"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::ProcessOptions options;
        options.directory = top.path().string();
        options.env = c.env;
        options.unset_env = {"QB734_HANDED_C", "QB734_HANDED_D", "QB734_HANDED_DISK", "QB734_IMAGE_LOCK_C"};
        const e2e::ProcessResult result = e2e::run_process({QB734_COMMAND_COM, "/c", c.line}, options);
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_NE(result.err.find("is in use by"), std::string::npos) << result.out << result.err;
    }
    EXPECT_EQ(image_tools::mtype(image, PARTITION, "/CONFIG.SYS"), e2e::SAMPLE_CONFIG);
}

// A descriptor open for writing on the image, holding no lock, named as the
// lock handed over: a prompt given it must not write while qb734 holds the image.
TEST(ImageHandles, AStaleLockSettingLetsNoPromptWriteUnderQb734sLock)
{
    REQUIRE_TMUX();
    scratch::TempDir top;
    const fs::path image = top.path() / "sample" / "drive_c.img";
    Qb734Session session(on_the_sample_image(top.path() / "sample"));
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU "));
    const int stale = open(image.c_str(), O_RDWR); // inherited by the prompt
    ASSERT_GE(stale, 0);
    struct stat st {};
    ASSERT_EQ(fstat(stale, &st), 0);
    const std::string fd = std::to_string(stale);
    const struct {
        const char* what;
        std::map<std::string, std::string> env;
    } cases[] = {
        {"the lock setting of an earlier qb734", {{"QB734_IMAGE_LOCK_C", fd}}},
        {"a hand-over naming it as locked",
         {{"QB734_HANDED_C", "image:" + fd + "," + std::to_string(st.st_dev) + "," + std::to_string(st.st_ino) + ",1," +
                                 std::to_string(PARTITION.offset) + ",1,0,0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> env = c.env;
        env["QB734_DRIVE_C"] = image.string() + ":1";
        e2e::Prompt prompt(top.path(), env);
        prompt.type("md c:\\stale\r\nexit\r\n");
        const e2e::ProcessResult ended = prompt.finish();
        EXPECT_TRUE(ended.err.find("is in use by") != std::string::npos || ended.err.find("not held") != std::string::npos)
            << ended.out << ended.err;
        const image_tools::ToolRun listed = image_tools::mtools("mdir", image, PARTITION, {"-b", "::/"});
        EXPECT_EQ(listed.output.find("STALE"), std::string::npos) << listed.output;
    }
    close(stale);
}

} // namespace
