// A person's whole session in a real terminal (tmux at 80 x 25) with drive
// C: on a partitioned hard-disk image and the utility disk on a floppy
// image, as qb734 --sample writes them; the images checked afterwards with
// mtools and fsck.fat from outside.
#include "qb734_session.hpp"
#include "tests/dos/image_tools.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <set>

namespace {

namespace fs = std::filesystem;
using e2e::Qb734Session;
using e2e::shows;

#define REQUIRE_TMUX()                                                                                                 \
    if (!e2e::tmux_available()) GTEST_SKIP() << "tmux is not installed"

const dos::VolumeLocation PARTITION{2048 * 512, 30720 * 512, 1};
// The utility image is a bare volume: a 1.44 MB floppy, or bigger when a
// module built with sanitizers does not fit on one.
dos::VolumeLocation floppy(const fs::path& image) { return {0, fs::file_size(image), 0}; }

e2e::SessionOptions on_the_sample_images(const fs::path& top)
{
    e2e::SessionOptions options;
    const fs::path sample = top / "sample";
    options.disk_setup = [sample](const fs::path&) {
        const e2e::ProcessResult made = e2e::run_process({QB734_BINARY, "--sample", sample.string()});
        if (made.status != 0) throw std::runtime_error("qb734 --sample failed: " + made.err);
    };
    options.args = {"--drive", "C=" + (sample / "drive_c.img").string(), "--disk", (sample / "utility.img").string()};
    return options;
}

// The sample's stand-in module, running in the terminal.
bool module_shown(const e2e::PaneScreen& pane)
{
    for (int row = 0; row < 25; ++row)
        if (pane.row_text(row).find("stand-in module of the sample utility disk") != std::string::npos) return true;
    return false;
}

TEST(ImageSession, WholeInstallationOnAHardDiskImageFromAFloppyImage)
{
    REQUIRE_TMUX();
    scratch::TempDir top;
    Qb734Session session(on_the_sample_images(top.path()));
    const fs::path drive_c = top.path() / "sample" / "drive_c.img";
    const fs::path utility = top.path() / "sample" / "utility.img";
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU "));

    // The module first: it runs from a copy of the floppy and comes back to the menu.
    session.send_keys({"Enter"});
    const auto module = session.wait_for(module_shown);
    ASSERT_TRUE(module && module_shown(*module)) << "the module's window";
    session.send_keys({"Space"});
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU ")) << session.capture().row_text(12);

    ASSERT_TRUE(e2e::install_to_default(session));
    session.send_keys({"Down", "Enter"});
    EXPECT_EQ(session.wait_for_exit(), 0);

    EXPECT_EQ(image_tools::mtype(drive_c, PARTITION, "/CONFIG.SYS"), e2e::INSTALLED_CONFIG);
    EXPECT_EQ(image_tools::mtype(drive_c, PARTITION, "/CONFIG.BAK"), e2e::SAMPLE_CONFIG);
    for (const char* name : {"QMM.SYS", "QDISK.SYS", "QSPOOL.EXE", "QMML.SYS"}) {
        EXPECT_EQ(image_tools::mtype(drive_c, PARTITION, std::string("/QBMEM/") + name),
                  image_tools::mtype(utility, floppy(utility), std::string("/") + name))
            << name;
    }
    EXPECT_TRUE(image_tools::mtype(utility, floppy(utility), "/QB734.OVL")) << "the module renamed on the floppy";
    EXPECT_EQ(image_tools::complaints(image_tools::fsck(drive_c, PARTITION)), std::vector<std::string>{});
    EXPECT_EQ(image_tools::complaints(image_tools::fsck(utility, floppy(utility))), std::vector<std::string>{});
    const image_tools::ToolRun listed = image_tools::mtools("mdir", drive_c, PARTITION, {"-/", "-b", "::/"});
    EXPECT_EQ(listed.output.find(".$$$"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("8@Z"), std::string::npos) << listed.output;
}

// Ended by a signal while the module runs from its copy of the floppy: the
// copy, a host folder of its own, goes with qb734 as its other scratch does.
TEST(ImageSession, ASignalWhileTheModuleRunsRemovesItsCopyOfTheFloppy)
{
    REQUIRE_TMUX();
    scratch::TempDir top;
    const fs::path tmp = top.path() / "tmp";
    fs::create_directories(tmp);
    e2e::SessionOptions options = on_the_sample_images(top.path());
    options.env = {"TMPDIR=" + tmp.string()};
    Qb734Session session(options);
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU "));
    session.send_keys({"Enter"});
    const auto module = session.wait_for(module_shown);
    ASSERT_TRUE(module && module_shown(*module)) << "the module's window";
    const std::optional<int> pid = session.qb734_pid();
    ASSERT_TRUE(pid);
    kill(*pid, SIGTERM);
    EXPECT_EQ(session.wait_for_exit(), 128 + SIGTERM);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tmp)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << "nothing of qb734's left in TMPDIR";
}

} // namespace
