// qb734's host options and its ways out without a terminal.
#include "expected_screen.hpp"
#include "process.hpp"
#include "qb734_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class CommandLine : public ::testing::Test {
protected:
    scratch::TempDir temp;
    fs::path disk = temp.path() / "disk";
    fs::path drive_c = temp.path() / "c";

    void SetUp() override
    {
        fs::create_directories(disk);
        fs::create_directories(drive_c);
        std::ofstream(temp.path() / "bad.keys") << "Down\n# fine so far\nDown Frobnicate Enter\n";
        std::ofstream(temp.path() / "good.keys") << "Down Up F1 Esc\n";
    }

    e2e::ProcessResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {})
    {
        args.insert(args.begin(), QB734_BINARY);
        for (std::string& arg : args) {
            if (arg.starts_with("@")) arg = (temp.path() / arg.substr(1)).string();
        }
        e2e::ProcessOptions options;
        options.directory = disk.string();
        options.unset_env = {"COMSPEC"};
        options.env = std::move(env);
        return e2e::run_process(args, options);
    }
};

TEST_F(CommandLine, UsageErrorsExitWithStatus2BeforeAnythingRuns)
{
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--frobnicate"}, "unknown option \"--frobnicate\""},
        {{"extra"}, "unexpected argument \"extra\""},
        {{"--palette", "sepia"}, "--palette takes terminal or vga, not \"sepia\""},
        {{"--headless", "--keys"}, "option --keys needs a value"},
        {{"--headless=yes"}, "option --headless takes no value"},
        {{"--keys", "@good.keys"}, "--keys needs --headless"},
        {{}, "needs a terminal"}, // standard input is /dev/null here
        {{"--palette=vga"}, "needs a terminal"},
        {{"--headless", "--keys", "@missing.keys"}, "cannot read the key script"},
        {{"--headless", "--keys", "@bad.keys", "--dump", "@dump"}, "key script line 3: unknown key \"Frobnicate\""},
        // As getopt_long takes them.
        {{"--d", "C=x"}, "option --d is ambiguous: --dump --drive"},
        {{"--pal=sepia"}, "--palette takes terminal or vga, not \"sepia\""},
        {{"--headless", "--", "--keys", "@good.keys"}, "unexpected argument \"--keys\""},
        {{"-x"}, "unknown option \"-x\""},
        {{"--quiet=yes"}, "option --quiet takes no value"},
        // Refused before any drive is touched, not found out at the end.
        {{"--headless", "--keys", "@"}, "the key script " /* the temporary folder itself */},
        {{"--headless", "--keys", "@good.keys", "--dump", "@no-such-folder/dump"}, "cannot create the dump file"},
        {{"--headless", "--keys", "@good.keys", "--dump", "@"}, "cannot create the dump file"},
        // A dump that is no regular file: a FIFO would hold the exit until read.
        {{"--headless", "--keys", "@good.keys", "--dump", "@fifo"}, "is not a regular file"},
        {{"--headless", "--keys", "@good.keys", "--dump", "/dev/null"}, "is not a regular file"},
        // An empty name is a name given, not the option left out.
        {{"--headless", "--keys="}, "--keys needs a file"},
        {{"--keys="}, "--keys needs a file"},
        {{"--headless", "--keys", "@good.keys", "--dump="}, "--dump needs a file"},
        {{"--headless", "--keys", "@good.keys", "--dump", ""}, "--dump needs a file"},
    };
    // Held open for reading, so that a run which writes its dump into the
    // FIFO ends (and fails here) instead of hanging the test.
    ASSERT_EQ(mkfifo((temp.path() / "fifo").c_str(), 0600), 0);
    const int fifo_reader = open((temp.path() / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo_reader, 0);
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& arg : c.args) shown += arg + " ";
        const e2e::ProcessResult result = run(c.args);
        EXPECT_EQ(result.status, 2) << shown;
        const std::string first_line = result.err.substr(0, result.err.find('\n'));
        EXPECT_NE(first_line.find(c.message), std::string::npos) << shown << "\n" << result.err;
    }
    close(fifo_reader);
    EXPECT_FALSE(fs::exists(temp.path() / "dump")) << "a bad key script stops the run before it starts";
    EXPECT_TRUE(fs::is_empty(drive_c)) << "nothing ran on drive C:";
}

// The short forms getopt_long allows reach the same run as the full ones.
TEST_F(CommandLine, AbbreviationsAndAttachedValues)
{
    const std::string c = "C=" + drive_c.string();
    const std::string keys = (temp.path() / "good.keys").string();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--headless", "--keys", "@good.keys", "--drive", c},
             {"--head", "--ke=" + keys, "--dri=" + c},
             {"--keys=" + keys, "--drive", c, "--headless", "--"},
         }) {
        const e2e::ProcessResult result = run(args);
        EXPECT_EQ(result.status, 3) << args[0] << " " << args[1] << "\n" << result.err;
        EXPECT_NE(result.err.find("key script ended"), std::string::npos) << result.err;
    }
}

// Nothing would answer the screens: refused before the default drive C:
// (and the folders above it) is made.
TEST_F(CommandLine, HeadlessWithoutAKeyScriptIsRefusedBeforeDriveCIsMade)
{
    const fs::path home = temp.path() / "home";
    fs::create_directories(home);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--headless"}, {"--headless", "--dump", "@dump"}, {"--head", "--quiet"}}) {
        std::vector<std::string> argv{QB734_BINARY};
        for (const std::string& arg : args) argv.push_back(arg.starts_with("@") ? (temp.path() / arg.substr(1)).string() : arg);
        e2e::ProcessOptions options;
        options.directory = disk.string();
        options.env = {{"HOME", home.string()}};
        options.unset_env = {"COMSPEC", "XDG_DATA_HOME"};
        for (char letter = 'C'; letter <= 'Y'; ++letter) options.unset_env.push_back(std::string("QB734_DRIVE_") + letter);
        const e2e::ProcessResult result = e2e::run_process(argv, options);
        EXPECT_EQ(result.status, 2) << args[0] << "\n" << result.err;
        EXPECT_NE(result.err.find("--headless needs --keys"), std::string::npos) << result.err;
        EXPECT_TRUE(fs::is_empty(home)) << args[0] << ": made " << fs::begin(fs::recursive_directory_iterator(home))->path();
        EXPECT_FALSE(fs::exists(temp.path() / "dump"));
    }
}

TEST_F(CommandLine, WithoutATerminalOneLineOfError)
{
    const e2e::ProcessResult result = run({"--drive", "C=" + drive_c.string()});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "qb734: needs a terminal on standard input and output (or --headless)\n");
}

TEST_F(CommandLine, HelpAndVersion)
{
    const e2e::ProcessResult help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* part : {"QB-734", "--help", "--version", "--headless", "--keys FILE", "--dump FILE",
                             "--drive L=DIR", "--palette", "Enter Esc Backspace", "PgUp PgDn", "F12", "Ctrl+X",
                             "Alt+X", "0x1C0D", "key script ended"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
    const e2e::ProcessResult version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("qb734 ")) << version.out;
}

// Standard output on a full disk: the help and the version did not arrive.
TEST_F(CommandLine, HelpOrVersionThatCannotBeWrittenExitsWith1)
{
    for (const char* option : {"--help", "--version", "-h", "--vers"}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int full = open("/dev/full", O_WRONLY);
            const int null = open("/dev/null", O_WRONLY);
            if (full < 0 || null < 0 || dup2(full, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0) _exit(126);
            execl(QB734_BINARY, QB734_BINARY, option, static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1) << option;
    }
}

// Every exit status that the manual page names, the help names too.
TEST_F(CommandLine, HelpListsTheExitStatusesOfTheManualPage)
{
    const std::string manual = scratch::read_file(QB734_MANUAL_PAGE);
    const std::size_t section = manual.find(".SH EXIT STATUS");
    ASSERT_NE(section, std::string::npos);
    const std::string statuses = manual.substr(section, manual.find(".SH", section + 3) - section);
    const std::string help = run({"--help"}).out;
    const std::size_t listed = help.find("Exit status:");
    ASSERT_NE(listed, std::string::npos);
    for (const char* status : {"0", "1", "2", "3", "4", "5"}) {
        const bool in_manual = statuses.find(std::string(status) + " ") != std::string::npos;
        const bool in_help = help.find(std::string("\n  ") + status + "  ", listed) != std::string::npos;
        EXPECT_EQ(in_help, in_manual) << "status " << status;
    }
    EXPECT_NE(statuses.find("128"), std::string::npos);
    EXPECT_NE(help.find("128 plus its", listed), std::string::npos) << "a signal's status";
}

TEST_F(CommandLine, ScriptRunningOutEndsWithStatus3AndTheDump)
{
    const e2e::ProcessResult result =
        run({"--headless", "--keys", "@good.keys", "--dump", "@dump", "--drive", "C=" + drive_c.string()});
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_NE(result.err.find("key script ended"), std::string::npos) << result.err;
    const e2e::DumpedScreen dump = e2e::parse_dump(scratch::read_file(temp.path() / "dump"));
    EXPECT_EQ(dump.columns, 80);
    EXPECT_EQ(dump.rows, 25);
    EXPECT_EQ(dump.cursor_row, 25) << "the cursor is parked below the screen";
}

// The new CONFIG.SYS is in its temporary file while the backup question
// waits; a script that ends there must not leave that file on drive C:.
TEST_F(CommandLine, ScriptRunningOutMidInstallationLeavesNoTemporaryFile)
{
    for (const char* name : {"qmm.sys", "qdisk.sys", "qspool.exe", "qmml.sys"}) std::ofstream(disk / name) << name;
    std::ofstream(drive_c / "CONFIG.SYS") << "FILES=20\r\n";
    std::ofstream(drive_c / "CONFIG.BAK") << "older\r\n";
    std::ofstream(temp.path() / "install.keys") << "Down Enter Enter\n";
    const e2e::ProcessResult result =
        run({"--headless", "--keys", "@install.keys", "--dump", "@dump", "--drive", "C=" + drive_c.string()});
    EXPECT_EQ(result.status, 3) << result.err;
    const std::string dump = scratch::read_file(temp.path() / "dump");
    EXPECT_NE(dump.find("BACKUP"), std::string::npos) << "the script ended at the backup question";
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(drive_c)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"CONFIG.SYS", "CONFIG.BAK", "QBMEM"}));
}

// Every file under dir with its bytes: what "nothing changed" compares.
std::map<std::string, std::string> tree(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    if (!fs::exists(dir)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        files[name] = entry.is_directory() ? "<folder>" : scratch::read_file(entry.path());
    }
    return files;
}

struct SampleCase {
    const char* name;
    std::function<void(const fs::path& dir)> setup; // what lies at DIR before
    int status;
    const char* message; // on stderr, for a refusal
};

TEST(SampleCommand, WritesOnlyIntoAMissingOrEmptyFolder)
{
    const SampleCase cases[] = {
        {"missing, parents too", [](const fs::path&) {}, 0, ""},
        {"empty", [](const fs::path& dir) { fs::create_directories(dir); }, 0, ""},
        {"an earlier sample with an installation",
         [](const fs::path& dir) {
             fs::create_directories(dir / "drive_c" / "QBMEM");
             std::ofstream(dir / "drive_c" / "CONFIG.SYS") << "device = c:\\qbmem\\qmm.sys \r\n";
             std::ofstream(dir / "drive_c" / "CONFIG.BAK") << "FILES=20\r\n";
         },
         2, "is not empty"},
        {"one empty folder inside", [](const fs::path& dir) { fs::create_directories(dir / "drive_c"); }, 2, "is not empty"},
        {"a hidden file inside",
         [](const fs::path& dir) {
             fs::create_directories(dir);
             std::ofstream(dir / ".keep") << "mine";
         },
         2, "is not empty"},
        {"a file", [](const fs::path& dir) {
             fs::create_directories(dir.parent_path());
             std::ofstream(dir) << "notes";
         },
         2, "is not a folder"},
        // A link is refused as it is, even to an empty folder: writing through it would change another place.
        {"a link to an empty folder",
         [](const fs::path& dir) {
             fs::create_directories(dir.parent_path() / "elsewhere");
             fs::create_directory_symlink(dir.parent_path() / "elsewhere", dir);
         },
         2, "is a symbolic link"},
    };
    for (const SampleCase& c : cases) {
        scratch::TempDir temp;
        const fs::path dir = temp.path() / "a" / "try";
        c.setup(dir);
        const auto before = tree(temp.path());
        const e2e::ProcessResult made = e2e::run_process({QB734_BINARY, "--sample", dir.string()});
        EXPECT_EQ(made.status, c.status) << c.name << "\n" << made.err;
        if (c.status != 0) {
            EXPECT_NE(made.err.find(c.message), std::string::npos) << c.name << "\n" << made.err;
            EXPECT_EQ(tree(temp.path()), before) << c.name << ": nothing changed";
            continue;
        }
        EXPECT_NE(made.out.find("qb734 --drive C=" + dir.string() + "/drive_c"), std::string::npos) << made.out;
        EXPECT_EQ(tree(dir / "disk").size(), 5u) << c.name << ": the module and four drivers";
        EXPECT_EQ(tree(dir / "drive_c"), (std::map<std::string, std::string>{{"CONFIG.SYS", e2e::SAMPLE_CONFIG}})) << c.name;
    }
    const e2e::ProcessResult refused = e2e::run_process({QB734_BINARY, "--sample", "/proc/no-such/place"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("cannot create"), std::string::npos) << refused.err;
}

// The account on stderr at the end of a run: where drive C: was and what
// changed there, told from what really ran.
class Account : public CommandLine {
protected:
    void put_sample()
    {
        fs::remove_all(temp.path() / "s");
        ASSERT_EQ(e2e::run_process({QB734_BINARY, "--sample", (temp.path() / "s").string()}).status, 0);
        for (const auto& entry : fs::directory_iterator(temp.path() / "s" / "disk")) fs::copy(entry.path(), disk / entry.path().filename());
        fs::copy(temp.path() / "s" / "drive_c" / "CONFIG.SYS", drive_c / "CONFIG.SYS");
    }
    std::string account_of(const std::string& keys, std::vector<std::string> extra = {})
    {
        std::ofstream(temp.path() / "run.keys") << keys << "\n";
        std::vector<std::string> args = {"--headless", "--keys", "@run.keys", "--drive", "C=" + drive_c.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const e2e::ProcessResult result = run(args);
        EXPECT_EQ(result.status, 3) << result.err;
        const std::size_t ended = result.err.find("qb734: key script ended\n");
        EXPECT_NE(ended, std::string::npos) << result.err;
        return ended == std::string::npos ? result.err : result.err.substr(ended + 24);
    }
};

TEST_F(Account, TellsWhatAnInstallationWroteAndWhere)
{
    put_sample();
    const std::string folder = "qb734: drive C: is the host folder " + fs::canonical(drive_c).string() + "\n";
    EXPECT_EQ(account_of("Down Up"), folder + "qb734: nothing was changed\n") << "the self-test's own files are no change";
    EXPECT_EQ(account_of("Down Up", {"--quiet"}), "");
    EXPECT_EQ(account_of("Down Enter Enter y Space Space Space Space"),
              folder + "qb734: installation 1, into C:\\QBMEM:\n"
                       "qb734: directory C:\\QBMEM made\n"
                       "qb734: C:\\CONFIG.SYS backed up as C:\\CONFIG.BAK\n"
                       "qb734: files QMM.SYS, QDISK.SYS, QSPOOL.EXE and QMML.SYS copied into C:\\QBMEM\n"
                       "qb734: C:\\CONFIG.SYS rewritten\n"
                       "qb734:   +device = c:\\qbmem\\qmm.sys \n"
                       "qb734: installation 1 completed\n");
}

// The program's own short-lived files on drive C: that fail to be removed
// (an I/O error) are told at the end of the run; the next run removes them,
// and says so, but only the very files left: one changed since is a file of
// somebody else's by then, and stays.
TEST_F(Account, OwnFilesThatCouldNotBeRemovedAreToldAndRemovedByTheNextRun)
{
    put_sample();
    const std::string state = (temp.path() / "state").string();
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::map<std::string, std::string> failing = {
        {"LD_PRELOAD", QB734_UNLINK_EIO_SHIM},
        // The self-test clears QB8@Z.M5Q's name first: that removal goes through.
        {"QB734_UNLINK_EIO", "QB8@Z.M3Q:QB8@Z.M5Q*2:QB4RVX.8@Z"},
        {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"},
        {"XDG_STATE_HOME", state},
    };
    const std::vector<std::string> args = {"--headless", "--keys", "@run.keys", "--drive", "C=" + drive_c.string()};
    std::ofstream(temp.path() / "run.keys") << "Down Up\n";
    ASSERT_EQ(run(args, {{"XDG_STATE_HOME", state}}).status, 3) << "the first run sets the utility disk up";
    std::ofstream(temp.path() / "run.keys") << "Down Enter Enter y Space Space Space Space\n";
    const e2e::ProcessResult first = run(args, failing);
    EXPECT_EQ(first.status, 3) << first.err;
    for (const char* name : {"QB8@Z.M3Q", "QB8@Z.M5Q", "QB4RVX.8@Z"}) {
        EXPECT_TRUE(fs::exists(drive_c / name)) << name;
        const std::string told = std::string("qb734: C:\\") + name +
                                 ", a file of the program's own, could not be removed (Input/output error); the next run "
                                 "removes it\n";
        EXPECT_NE(first.err.find(told), std::string::npos) << first.err;
    }
    std::ofstream(drive_c / "QB4RVX.8@Z") << "somebody's own file by now";

    // A run on another drive C: leaves the notes of this one alone.
    std::ofstream(temp.path() / "run.keys") << "Down Up\n";
    const fs::path other_c = temp.path() / "other_c";
    fs::create_directories(other_c);
    const e2e::ProcessResult elsewhere =
        run({"--headless", "--keys", "@run.keys", "--drive", "C=" + other_c.string()}, {{"XDG_STATE_HOME", state}});
    EXPECT_EQ(elsewhere.err.find("left behind"), std::string::npos) << elsewhere.err;

    const e2e::ProcessResult second = run(args, {{"XDG_STATE_HOME", state}});
    EXPECT_EQ(second.status, 3) << second.err;
    for (const char* name : {"QB8@Z.M3Q", "QB8@Z.M5Q"}) {
        EXPECT_FALSE(fs::exists(drive_c / name)) << name;
        const std::string told = std::string("qb734: removed C:\\") + name + ", left behind by an earlier run\n";
        EXPECT_NE(second.err.find(told), std::string::npos) << second.err;
    }
    EXPECT_EQ(scratch::read_file(drive_c / "QB4RVX.8@Z"), "somebody's own file by now");
    EXPECT_EQ(second.err.find("QB4RVX"), std::string::npos) << second.err;
    EXPECT_EQ(second.err.find("could not be removed"), std::string::npos) << second.err;

    const e2e::ProcessResult third = run(args, {{"XDG_STATE_HOME", state}});
    EXPECT_EQ(third.err.find("left behind"), std::string::npos) << "each is told once:\n" << third.err;
}

// Killed outright while the new CONFIG.SYS is copied into place, qb734
// leaves its temporary file; the next run removes it and says so.
TEST_F(Account, TemporaryLeftByARunKilledOutrightIsRemovedByTheNextRun)
{
    put_sample();
    const std::string state = (temp.path() / "state").string();
    const fs::path slow_mark = temp.path() / "slow.pid";
    const std::vector<std::string> args = {"--headless", "--keys", "@run.keys", "--drive", "C=" + drive_c.string()};
    std::ofstream(temp.path() / "run.keys") << "Down Up\n";
    ASSERT_EQ(run(args, {{"XDG_STATE_HOME", state}}).status, 3) << "the first run sets the utility disk up";
    const std::string old_config = scratch::read_file(drive_c / "CONFIG.SYS");

    std::ofstream(temp.path() / "run.keys") << "Down Enter Enter y Space Space Space Space\n";
    e2e::ProcessResult killed;
    std::thread killed_run([&] {
        killed = run(args, {{"XDG_STATE_HOME", state},
                            {"COMSPEC", QB734_SLOW_INTERPRETER},
                            {"QB734_TEST_REAL_INTERPRETER", QB734_COMMAND_COM},
                            {"QB734_TEST_SLOW_LINE", "copy c:\\qb4rvx.8@z"},
                            {"QB734_TEST_SLOW_MARK", slow_mark.string()}});
    });
    for (int i = 0; i < 1000 && !fs::exists(slow_mark); ++i) usleep(10'000);
    const bool reached = fs::exists(slow_mark);
    if (reached) {
        const pid_t slow = std::stoi(scratch::read_file(slow_mark));
        std::ifstream stat("/proc/" + std::to_string(slow) + "/stat");
        std::string pid, name, state_letter;
        pid_t qb734 = 0;
        stat >> pid >> name >> state_letter >> qb734;
        if (qb734 > 1) kill(qb734, SIGKILL);
        kill(slow, SIGTERM);
    }
    killed_run.join();
    ASSERT_TRUE(reached) << "the interpreter never reached the copy";
    ASSERT_TRUE(fs::exists(drive_c / "QB4RVX.8@Z")) << "nothing was left to remove";
    EXPECT_EQ(scratch::read_file(drive_c / "CONFIG.SYS"), old_config);

    std::ofstream(temp.path() / "run.keys") << "Down Up\n";
    const e2e::ProcessResult next = run(args, {{"XDG_STATE_HOME", state}});
    EXPECT_NE(next.err.find("qb734: removed C:\\QB4RVX.8@Z, left behind by an earlier run\n"), std::string::npos) << next.err;
    EXPECT_FALSE(fs::exists(drive_c / "QB4RVX.8@Z"));
}

// A backup name that is a folder (the copy is never handed over) or a device
// (which keeps nothing) stops the installation; the account tells no backup.
TEST_F(Account, ABackupThatWasNotMadeIsNotToldAsMade)
{
    put_sample();
    const std::string config_sys = tree(drive_c).at("CONFIG.SYS");
    const char* const cases[] = {"c:\\qbmem", "c:\\qbmem\\nul"};
    for (const char* typed : cases) {
        SCOPED_TRACE(typed);
        for (const auto& entry : fs::directory_iterator(drive_c)) fs::remove_all(entry.path());
        std::ofstream(drive_c / "CONFIG.SYS") << config_sys;
        std::ofstream(drive_c / "CONFIG.BAK") << "earlier";
        std::string keys = "Down Enter Enter y n";
        for (int i = 0; i < 13; ++i) keys += " Backspace";
        keys += " \"" + std::string(typed) + "\" Enter Space";
        const std::string account = account_of(keys);
        EXPECT_EQ(account.find("backed up"), std::string::npos) << account;
        EXPECT_EQ(account.find("rewritten"), std::string::npos) << account;
    }
}

TEST_F(Account, SaysWhenTheModuleCouldNotBeStarted)
{
    const struct {
        const char* name;
        const char* bytes; // of qb734.exe on the utility disk; nullptr: none there
        const char* said;
        bool renamed; // the first start renames qb734.exe, a change on the utility disk
    } cases[] = {
        {"missing", nullptr, "could not be started: it is missing", false},
        {"a DOS executable", "MZ\x90\x00\x03\x00\x00\x00", "could not be started: it is not a program of this host", true},
    };
    for (const auto& c : cases) {
        for (const auto& entry : fs::directory_iterator(disk)) fs::remove(entry.path());
        if (c.bytes) {
            std::ofstream(disk / "qb734.exe") << c.bytes;
            fs::permissions(disk / "qb734.exe", fs::perms::owner_all);
        }
        const std::string account = account_of("Enter Down");
        EXPECT_NE(account.find("qb734: the configuration module " + fs::canonical(disk).string() + "/QB734.OVL " + c.said),
                  std::string::npos)
            << c.name << "\n" << account;
        const std::string renamed = "qb734: QB734.EXE in " + fs::canonical(disk).string() + " renamed QB734.OVL\n";
        EXPECT_NE(account.find(c.renamed ? renamed : "nothing was changed"), std::string::npos) << c.name << "\n" << account;
        if (c.renamed) {
            EXPECT_EQ(account.find("qb734: nothing was changed\n"), std::string::npos) << account;
            EXPECT_TRUE(account.ends_with("qb734: nothing was changed on drive C:\n")) << account;
        }
    }
}

// In a real terminal the account comes once the terminal is the user's again:
// on the normal screen, below what the shell showed before. Ctrl+C, the way
// out that works everywhere, tells it too: the signal handler writes the
// account kept ready after each step.
TEST(AccountInATerminal, ComesAfterTheTerminalIsRestored)
{
    if (!e2e::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    // Left by the menu's Exit, or ended by a signal at the menu: the account comes either way.
    const struct {
        const char* name;
        std::vector<std::string> keys; // from the main menu, back after the installation
        int signal_number;              // sent instead when there are no keys
        int status;
    } ways_out[] = {
        {"the menu's Exit", {"Down", "Enter"}, 0, 0},
        {"Ctrl+C", {"C-c"}, 0, 128 + SIGINT},
        {"SIGTERM", {}, SIGTERM, 128 + SIGTERM},
        {"SIGHUP", {}, SIGHUP, 128 + SIGHUP},
    };
    for (const auto& way : ways_out) {
        SCOPED_TRACE(way.name);
        e2e::Qb734Session session(e2e::on_the_sample());
        ASSERT_TRUE(e2e::shows(session, 34, 12, " MAIN MENU "));
        ASSERT_TRUE(e2e::install_to_default(session));
        if (way.signal_number == 0) {
            session.send_keys(way.keys);
        } else {
            const auto pid = session.qb734_pid();
            ASSERT_TRUE(pid);
            kill(static_cast<pid_t>(*pid), way.signal_number);
        }
        ASSERT_EQ(session.wait_for_exit(), way.status);
        const auto pane = session.wait_for([](const e2e::PaneScreen& screen) {
            for (int row = 0; row < screen.rows(); ++row)
                if (screen.row_text(row).starts_with("shell output after")) return true;
            return false;
        });
        ASSERT_TRUE(pane);
        EXPECT_EQ(session.pane_format("#{alternate_on}"), "0");
        std::vector<std::string> rows;
        for (int row = 0; row < pane->rows(); ++row) rows.push_back(pane->row_text(row));
        const auto at = [&](const std::string& start) {
            return std::find_if(rows.begin(), rows.end(), [&](const std::string& r) { return r.starts_with(start); }) -
                   rows.begin();
        };
        const auto before = at("shell output before");
        const auto folder = at("qb734: drive C: is the host folder "); // the folder itself may wrap
        const auto rewritten = at("qb734: C:\\CONFIG.SYS rewritten");
        const auto copied = at("qb734: files QMM.SYS, QDISK.SYS, QSPOOL.EXE and QMML.SYS copied into C:\\QBMEM");
        const auto after = at("shell output after");
        EXPECT_LT(before, folder);
        EXPECT_LT(folder, copied);
        EXPECT_LT(copied, rewritten) << "in the order of the steps: the drivers first";
        EXPECT_LT(rewritten, after);
        EXPECT_LT(after, static_cast<long>(rows.size()));
    }
}

} // namespace

namespace {

// A SIGTERM that comes in the first instants of a run, before its handlers
// are in place, still ends it as SIGTERM with the account on stderr. Made
// certain here: the signal is pending when qb734 starts (held back across
// exec), so it is there from the first instruction.
TEST_F(CommandLine, ASignalAtTheVeryStartIsToldToo)
{
    const fs::path err = temp.path() / "err.txt";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        unsetenv("COMSPEC");
        if (chdir(disk.c_str()) != 0) _exit(126);
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, nullptr);
        raise(SIGTERM);
        const std::string drive = "C=" + drive_c.string();
        execl(QB734_BINARY, QB734_BINARY, "--headless", "--keys", "/dev/null", "--drive", drive.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    const std::string text = scratch::read_file(err);
    EXPECT_NE(text.find("qb734: drive C: is the host folder "), std::string::npos) << text;
}

// A key script on a FIFO may keep its read waiting for ever (no writer, or
// one that says nothing): an ending signal must still end the run, as that
// signal, at once.
TEST_F(CommandLine, AnEndingSignalEndsARunWaitingOnAKeyFifo)
{
    const fs::path fifo = temp.path() / "keys.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string drive = "C=" + drive_c.string();
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        for (const bool silent_writer : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(signal_number)) + (silent_writer ? ", a silent writer" : ", no writer"));
            // O_RDWR on a FIFO does not wait for a reader: the writer end held open, nothing written.
            const int writer = silent_writer ? ::open(fifo.c_str(), O_RDWR | O_CLOEXEC) : -1;
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                const int null = ::open("/dev/null", O_RDWR);
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
                sigset_t none;
                sigemptyset(&none);
                sigprocmask(SIG_SETMASK, &none, nullptr);
                signal(signal_number, SIG_DFL);
                if (chdir(disk.c_str()) != 0) _exit(126);
                execl(QB734_BINARY, QB734_BINARY, "--headless", "--keys", fifo.c_str(), "--drive", drive.c_str(),
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // in the read by now
            kill(pid, signal_number);
            int status = 0;
            pid_t ended = 0;
            for (int waited = 0; waited < 100 && ended == 0; ++waited) {
                ended = waitpid(pid, &status, WNOHANG);
                if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (ended == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "still running a second after the signal";
            } else {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
                    << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                            : "exited " + std::to_string(WEXITSTATUS(status)));
            }
            if (writer >= 0) ::close(writer);
        }
    }
}

} // namespace

namespace {

// A signal while the interpreter copies a driver: qb734 hands it on, waits
// for the interpreter, which finishes the copy, and tells the copy as made,
// not as under way.
TEST_F(CommandLine, ALineThatFinishedAfterTheSignalIsToldAsDone)
{
    std::ofstream(temp.path() / "s.keys") << "\n";
    ASSERT_EQ(e2e::run_process({QB734_BINARY, "--sample", (temp.path() / "s").string()}).status, 0);
    const fs::path mark = temp.path() / "slow.pid";
    const fs::path err = temp.path() / "err.txt";
    const fs::path sample_disk = temp.path() / "s" / "disk";
    const std::string drive = "C=" + (temp.path() / "s" / "drive_c").string();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        if (chdir(sample_disk.c_str()) != 0) _exit(126);
        setenv("COMSPEC", QB734_SLOW_INTERPRETER, 1);
        setenv("QB734_TEST_REAL_INTERPRETER", QB734_COMMAND_COM, 1);
        setenv("QB734_TEST_SLOW_LINE", "copy qdisk.sys", 1);
        setenv("QB734_TEST_SLOW_MARK", mark.c_str(), 1);
        setenv("QB734_TEST_SLOW_FINISHES", "1", 1);
        execl(QB734_BINARY, QB734_BINARY, "--install", "--drive", drive.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 2000 && !fs::exists(mark); ++i) usleep(5000);
    ASSERT_TRUE(fs::exists(mark)) << "the interpreter never reached the line";
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string text = scratch::read_file(err);
    EXPECT_NE(text.find("qb734: files QMM.SYS and QDISK.SYS copied into C:\\QBMEM\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("under way when qb734 was ended: copy"), std::string::npos) << text;
    EXPECT_NE(text.find("qb734: installation 1 was under way when qb734 was ended."), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(temp.path() / "s" / "drive_c" / "QBMEM" / "QDISK.SYS"));
}

} // namespace
