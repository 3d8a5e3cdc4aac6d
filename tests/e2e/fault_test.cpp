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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::Qb734Session;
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
    scratch::TempDir marks;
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
    ASSERT_TRUE(e2e::open_installation(session));
    if (c.moment != Moment::path_field) session.send_keys({"Enter"});

    pid_t interpreter = 0;
    if (c.moment == Moment::backup_question) {
        ASSERT_TRUE(shows(session, 12, 14, "Do you wish to back up your old"));
    } else if (c.moment != Moment::path_field) {
        ASSERT_TRUE(wait_for_file(slow_mark)) << "the interpreter never reached the line";
        interpreter = std::stoi(scratch::read_file(slow_mark));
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
    EXPECT_EQ(scratch::read_file(drive_c / "CONFIG.SYS"), *c.config_after);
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
                      SignalCase{"hangup_while_drivers_are_copied", Moment::driver_copy, SIGHUP, &SAMPLE_CONFIG},
                      // Every other signal whose default action ends a process: the same clean end.
                      SignalCase{"usr1_in_path_field", Moment::path_field, SIGUSR1, &SAMPLE_CONFIG},
                      SignalCase{"alarm_in_backup_question", Moment::backup_question, SIGALRM, &SAMPLE_CONFIG},
                      SignalCase{"usr1_while_config_is_replaced", Moment::config_replacement, SIGUSR1, &SAMPLE_CONFIG},
                      SignalCase{"usr2_while_config_is_replaced", Moment::config_replacement, SIGUSR2, &SAMPLE_CONFIG},
                      SignalCase{"alarm_while_config_is_replaced", Moment::config_replacement, SIGALRM, &SAMPLE_CONFIG},
                      SignalCase{"vtalarm_while_config_is_replaced", Moment::config_replacement, SIGVTALRM, &SAMPLE_CONFIG},
                      SignalCase{"prof_while_config_is_replaced", Moment::config_replacement, SIGPROF, &SAMPLE_CONFIG},
                      SignalCase{"xcpu_while_config_is_replaced", Moment::config_replacement, SIGXCPU, &SAMPLE_CONFIG},
                      SignalCase{"poll_while_drivers_are_copied", Moment::driver_copy, SIGPOLL, &SAMPLE_CONFIG},
                      SignalCase{"realtime_while_drivers_are_copied", Moment::driver_copy, SIGRTMIN + 3, &SAMPLE_CONFIG}),
    [](const auto& info) { return std::string(info.param.name); });

// A file-size limit (ulimit -f) smaller than a file the installation writes:
// the write fails with an error instead of killing qb734 or its interpreter
// half-way, the failure window says so, and nothing is left behind.
struct SizeLimitCase {
    const char* name;
    bool big_config; // else a big driver file
    std::size_t config_size; // with big_config: the old CONFIG.SYS's size
    const char* shown;
    friend void PrintTo(const SizeLimitCase& c, std::ostream* out) { *out << c.name; }
};

class FileSizeLimit : public ::testing::TestWithParam<SizeLimitCase> {};

TEST_P(FileSizeLimit, WriteFailsAndIsReported)
{
    REQUIRE_TMUX();
    const SizeLimitCase& c = GetParam();
    constexpr std::size_t limit = 16384;
    std::string big_config = SAMPLE_CONFIG;
    if (c.big_config) {
        for (int i = 0; big_config.size() < c.config_size; ++i) big_config += "REM line " + std::to_string(i % 10) + "\r\n";
        big_config.resize(c.config_size - 2);
        big_config += "\r\n";
    }
    SessionOptions options = e2e::on_the_sample();
    const e2e::DiskSetup sample = options.disk_setup;
    options.disk_setup = [sample, c, big_config](const fs::path& disk) {
        sample(disk);
        if (c.big_config) {
            std::ofstream(disk.parent_path() / "c" / "CONFIG.SYS", std::ios::binary) << big_config;
        } else {
            std::ofstream(disk / "qmm.sys", std::ios::binary) << std::string(4 * limit, '\x1A');
        }
    };
    Qb734Session session(options);
    const fs::path drive_c = session.folder() / "c";
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU "));
    const auto pid = session.qb734_pid();
    ASSERT_TRUE(pid);
    const rlimit small{limit, limit};
    ASSERT_EQ(prlimit(static_cast<pid_t>(*pid), RLIMIT_FSIZE, &small, nullptr), 0) << "its interpreter inherits it";

    ASSERT_TRUE(e2e::open_installation(session));
    session.send_keys({"Enter"});
    ASSERT_TRUE(shows(session, 19, 6, "The installation failed:")) << screen_text(session.capture());
    EXPECT_TRUE(shows(session, 19, 7, c.shown)) << screen_text(session.capture());
    session.send_keys({"Space"});
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU ")) << screen_text(session.capture());
    session.send_keys({"Down", "Enter"});
    EXPECT_EQ(session.wait_for_exit(), 4) << "the installation did not complete; neither qb734 nor its interpreter was killed";
    e2e::expect_terminal_given_back(session, true);
    EXPECT_EQ(test_support::temporary_files_under(drive_c), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(drive_c / "QBMEM" / "QMM.SYS")) << "no driver cut short";
    if (c.big_config) {
        EXPECT_EQ(scratch::read_file(drive_c / "CONFIG.SYS"), big_config);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileSizeLimit,
    ::testing::Values(
        // The interpreter's copy of it to CONFIG.BAK fails.
        SizeLimitCase{"config_sys_too_big", true, 4 * 16384, "the backup of C:\\CONFIG.SYS could not"},
        // The backup fits; qb734's own new CONFIG.SYS, one line longer, does not.
        SizeLimitCase{"new_config_sys_too_big", true, 16384 - 8, "the new C:\\CONFIG.SYS could not be"},
        SizeLimitCase{"driver_too_big", false, 0, "the driver file QMM.SYS could not"}),
    [](const auto& info) { return std::string(info.param.name); });

// The standalone interpreter under the same limit, with the signals at their
// defaults as a shell leaves them: the copy fails and says so, and no
// temporary file is left.
TEST(FileSizeLimit, StandaloneCopyFailsAndLeavesNothing)
{
    scratch::TempDir temp;
    const fs::path drive_c = temp.path() / "c";
    fs::create_directories(drive_c);
    std::ofstream(temp.path() / "big.sys", std::ios::binary) << std::string(65536, 'x');
    int out_pipe[2];
    ASSERT_EQ(pipe(out_pipe), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit small{4096, 4096};
        std::signal(SIGXFSZ, SIG_DFL);
        if (setrlimit(RLIMIT_FSIZE, &small) != 0 || chdir(temp.path().c_str()) != 0 || dup2(out_pipe[1], 1) < 0) _exit(126);
        setenv("QB734_DRIVE_C", drive_c.c_str(), 1);
        execl(QB734_COMMAND_COM, QB734_COMMAND_COM, "/c", "copy big.sys c:\\big.sys", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out_pipe[1]);
    std::string out;
    char buffer[512];
    for (ssize_t n; (n = read(out_pipe[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    close(out_pipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("0 file(s) copied"), std::string::npos) << out;
    EXPECT_EQ(test_support::temporary_files_under(drive_c), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(drive_c / "BIG.SYS"));
}

struct VanishedFolderCase {
    const char* name;
    bool drive_c; // else the utility disk, qb734's current directory
    int column;
    int row;
    const char* shown;  // what the installation then says
    bool asks_again;    // the path field comes back after it, left by Escape
    int status;         // of the run: 4 when an installation was started and did not complete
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

    ASSERT_TRUE(e2e::open_installation(session));
    session.send_keys({"Enter"});
    ASSERT_TRUE(shows(session, c.column, c.row, c.shown)) << screen_text(session.capture());
    session.send_keys({"Space"});
    if (c.asks_again) {
        ASSERT_TRUE(shows(session, 12, 20, "c:\\qbmem"));
        session.send_keys({"Escape"});
    }
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU ")) << "back at the menu";
    session.send_keys({"Down", "Enter"});
    EXPECT_EQ(session.wait_for_exit(), c.status);
    e2e::expect_terminal_given_back(session, true);
    EXPECT_FALSE(fs::exists(removed)) << "nothing made the folder again";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderRemovedWhileRunning,
    ::testing::Values(VanishedFolderCase{"drive_c", true, 6, 14, "The path you have chosen is invalid.", true, 0},
                      VanishedFolderCase{"utility_disk", false, 33, 13, "Incorrect disk.  QMM.SYS", false, 4}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
