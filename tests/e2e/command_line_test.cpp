// qb734's host options and its ways out without a terminal.
#include "expected_screen.hpp"
#include "process.hpp"
#include "qb734_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class CommandLine : public ::testing::Test {
protected:
    e2e::TempFolder temp;
    fs::path disk = temp.path() / "disk";
    fs::path drive_c = temp.path() / "c";

    void SetUp() override
    {
        fs::create_directories(disk);
        fs::create_directories(drive_c);
        std::ofstream(temp.path() / "bad.keys") << "Down\n# fine so far\nDown Frobnicate Enter\n";
        std::ofstream(temp.path() / "good.keys") << "Down Up F1 Esc\n";
    }

    e2e::ProcessResult run(std::vector<std::string> args)
    {
        args.insert(args.begin(), QB734_BINARY);
        for (std::string& arg : args) {
            if (arg.starts_with("@")) arg = (temp.path() / arg.substr(1)).string();
        }
        e2e::ProcessOptions options;
        options.directory = disk.string();
        options.unset_env = {"COMSPEC"};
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
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& arg : c.args) shown += arg + " ";
        const e2e::ProcessResult result = run(c.args);
        EXPECT_EQ(result.status, 2) << shown;
        const std::string first_line = result.err.substr(0, result.err.find('\n'));
        EXPECT_NE(first_line.find(c.message), std::string::npos) << shown << "\n" << result.err;
    }
    EXPECT_FALSE(fs::exists(temp.path() / "dump")) << "a bad key script stops the run before it starts";
    EXPECT_TRUE(fs::is_empty(drive_c)) << "nothing ran on drive C:";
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

TEST_F(CommandLine, ScriptRunningOutEndsWithStatus3AndTheDump)
{
    const e2e::ProcessResult result =
        run({"--headless", "--keys", "@good.keys", "--dump", "@dump", "--drive", "C=" + drive_c.string()});
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_NE(result.err.find("key script ended"), std::string::npos) << result.err;
    std::ifstream file(temp.path() / "dump");
    std::stringstream text;
    text << file.rdbuf();
    const e2e::DumpedScreen dump = e2e::parse_dump(text.str());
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
    const std::string dump = [&] {
        std::stringstream text;
        text << std::ifstream(temp.path() / "dump").rdbuf();
        return text.str();
    }();
    EXPECT_NE(dump.find("BACKUP"), std::string::npos) << "the script ended at the backup question";
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(drive_c)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"CONFIG.SYS", "CONFIG.BAK", "QBMEM"}));
}

} // namespace
