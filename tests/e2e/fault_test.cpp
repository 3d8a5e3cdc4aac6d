// qb734 in a real terminal when things go wrong around it: ended by a signal
// in the middle of an installation, and a drive's folder taken away while it
// runs. The terminal must come back as it was, drive C: must hold no
// temporary file, and CONFIG.SYS must be the old file or the new one.
#include "process.hpp"
#include "qb734_session.hpp"
#include "terminal_checks.hpp"
#include "support/temporary_files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::Qb734Session;
using e2e::read_bytes;
using e2e::shows;
using e2e::SAMPLE_CONFIG;
using e2e::SessionOptions;
using namespace std::chrono_literals;

#define REQUIRE_TMUX()                                                                                                 \
    if (!e2e::tmux_available()) GTEST_SKIP() << "tmux is not installed"


std::string screen_text(const e2e::PaneScreen& pane)
{
    std::string text;
    for (int row = 0; row < pane.rows(); ++row) text += pane.row_text(row) + "\n";
    return text;
}

bool wait_for_file(const fs::path& file)
{
    for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
    return fs::exists(file);
}

enum class Moment {
    path_field,         // the install path field is open; nothing changed yet
    backup_question,    // the BACKUP dialog is open while the new CONFIG.SYS waits in a temporary file
    config_replacement, // the drivers are in place, the interpreter is to copy that file over CONFIG.SYS
    driver_copy,        // the interpreter is copying the drivers; CONFIG.SYS is still the old file
};

struct SignalCase {
    const char* name;
    Moment moment;
    int signal_number;
    const std::string* config_after;
    friend void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }
};

class SignalDuringInstallation : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalDuringInstallation, LeavesTheTerminalAndDriveCSound)
{
    REQUIRE_TMUX();
    const SignalCase& c = GetParam();
    e2e::TempFolder marks;
    const fs::path slow_mark = marks.path() / "slow.pid";
    SessionOptions options = e2e::on_the_sample();
    if (c.moment == Moment::backup_question) {
        const e2e::DiskSetup sample = options.disk_setup;
        options.disk_setup = [sample](const fs::path& disk) {
            sample(disk);
            std::ofstream(disk.parent_path() / "c" / "CONFIG.BAK") << "an older backup\r\n";
        };
    }
    if (c.moment == Moment::config_replacement || c.moment == Moment::driver_copy) {
        options.env = {
            "COMSPEC=" QB734_SLOW_INTERPRETER,
            "QB734_TEST_REAL_INTERPRETER=" QB734_COMMAND_COM,
            std::string("QB734_TEST_SLOW_LINE=") + (c.moment == Moment::driver_copy ? "copy qmm.sys" : "copy c:\\qb4rvx.8@z"),
            "QB734_TEST_SLOW_MARK=" + slow_mark.string(),
        };
    }
    Qb734Session session(options);
    const fs::path drive_c = session.folder() / "c";
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU "));
    session.send_keys({"Down", "Enter"});
    ASSERT_TRUE(shows(session, 12, 20, "c:\\qbmem"));
    if (c.moment != Moment::path_field) session.send_keys({"Enter"});

    pid_t interpreter = 0;
    if (c.moment == Moment::backup_question) {
        ASSERT_TRUE(shows(session, 12, 14, "Do you wish to back up your old"));
    } else if (c.moment != Moment::path_field) {
        ASSERT_TRUE(wait_for_file(slow_mark)) << "the interpreter never reached the line";
        interpreter = std::stoi(read_bytes(slow_mark));
    }
    if (c.moment != Moment::path_field) {
        ASSERT_EQ(test_support::temporary_files_under(drive_c).size(), 1u) << "the new CONFIG.SYS waits in its temporary file";
    }

    const auto pid = session.qb734_pid();
    ASSERT_TRUE(pid);
    kill(static_cast<pid_t>(*pid), c.signal_number);
    EXPECT_EQ(session.wait_for_exit(), 128 + c.signal_number);
    e2e::expect_terminal_given_back(session, true);
    EXPECT_EQ(test_support::temporary_files_under(drive_c), std::vector<std::string>{});
    EXPECT_EQ(read_bytes(drive_c / "CONFIG.SYS"), *c.config_after);
    if (interpreter != 0) {
        EXPECT_EQ(kill(interpreter, 0), -1) << "the interpreter was ended and waited for";
        EXPECT_EQ(errno, ESRCH);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SignalDuringInstallation,
    ::testing::Values(SignalCase{"term_in_path_field", Moment::path_field, SIGTERM, &SAMPLE_CONFIG},
                      SignalCase{"hangup_in_path_field", Moment::path_field, SIGHUP, &SAMPLE_CONFIG},
                      SignalCase{"term_in_backup_question", Moment::backup_question, SIGTERM, &SAMPLE_CONFIG},
                      SignalCase{"hangup_in_backup_question", Moment::backup_question, SIGHUP, &SAMPLE_CONFIG},
                      SignalCase{"term_while_config_is_replaced", Moment::config_replacement, SIGTERM, &SAMPLE_CONFIG},
                      SignalCase{"hangup_while_config_is_replaced", Moment::config_replacement, SIGHUP, &SAMPLE_CONFIG},
                      SignalCase{"term_while_drivers_are_copied", Moment::driver_copy, SIGTERM, &SAMPLE_CONFIG},
                      SignalCase{"hangup_while_drivers_are_copied", Moment::driver_copy, SIGHUP, &SAMPLE_CONFIG}),
    [](const auto& info) { return std::string(info.param.name); });

struct VanishedFolderCase {
    const char* name;
    bool drive_c; // else the utility disk, qb734's current directory
    int column;
    int row;
    const char* shown;  // what the installation then says
    bool asks_again;    // the path field comes back after it, left by Escape
    friend void PrintTo(const VanishedFolderCase& c, std::ostream* out) { *out << c.name; }
};

class FolderRemovedWhileRunning : public ::testing::TestWithParam<VanishedFolderCase> {};

TEST_P(FolderRemovedWhileRunning, InstallationSaysSoAndTheMenuCarriesOn)
{
    REQUIRE_TMUX();
    const VanishedFolderCase& c = GetParam();
    Qb734Session session(e2e::on_the_sample());
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU "));
    const fs::path removed = session.folder() / (c.drive_c ? "c" : "disk");
    fs::remove_all(removed);

    session.send_keys({"Down", "Enter"});
    ASSERT_TRUE(shows(session, 12, 20, "c:\\qbmem"));
    session.send_keys({"Enter"});
    ASSERT_TRUE(shows(session, c.column, c.row, c.shown)) << screen_text(session.capture());
    session.send_keys({"Space"});
    if (c.asks_again) {
        ASSERT_TRUE(shows(session, 12, 20, "c:\\qbmem"));
        session.send_keys({"Escape"});
    }
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU ")) << "back at the menu";
    session.send_keys({"Down", "Enter"});
    EXPECT_EQ(session.wait_for_exit(), 0);
    e2e::expect_terminal_given_back(session, true);
    EXPECT_FALSE(fs::exists(removed)) << "nothing made the folder again";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderRemovedWhileRunning,
    ::testing::Values(VanishedFolderCase{"drive_c", true, 6, 14, "The path you have chosen is invalid.", true},
                      VanishedFolderCase{"utility_disk", false, 33, 13, "Incorrect disk.  QMM.SYS", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
