// run_command and run_program: the interpreter search, fork/exec without a
// shell, and the interpreter's output as teletype output on the screen.
#include "dos/services/dos.hpp"
#include "dos/drive/host.hpp"
#include "pc/machine.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

const std::string COMMAND_COM = QB734_COMMAND_COM;

// Gives each test a fresh screen, scratch/disk as current directory, scratch/c as drive C:, and an
// environment where COMSPEC names the real interpreter and PATH holds just the empty bin folder. A
// test that needs another search result shadows COMSPEC or PATH with its own EnvVar.
class RunCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pc::reset();
        scratch::fs::create_directories(tmp / "c");
        scratch::fs::create_directories(tmp / "disk");
        scratch::fs::create_directories(tmp / "bin");
        cwd.emplace(tmp / "disk");
        dos::reset_drives();
        std::string error;
        ASSERT_TRUE(dos::configure_drives({"C=" + (tmp / "c").string()}, error)) << error;
    }
    void TearDown() override { dos::reset_drives(); }

    // The text of one screen row, trailing blanks cut.
    static std::string row(int r)
    {
        // A cell takes two bytes with the character first, so row 1 starts at byte 160. On a blank
        // row find_last_not_of gives npos, and adding 1 wraps to 0, which yields an empty string.
        const uint8_t* cells = pc::segment_memory(pc::COLOUR_SEGMENT);
        std::string text;
        for (int column = 0; column < 80; ++column) text += static_cast<char>(cells[(r * 80 + column) * 2]);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }

    // Members are destroyed in reverse order, so cwd ends before the folder it points into.
    scratch::TempDir tmp;
    scratch::DriveEnvironment clean;
    scratch::EnvVar comspec{"COMSPEC", COMMAND_COM};
    scratch::EnvVar path{"PATH", (tmp / "bin").string()};
    std::optional<scratch::WorkingDirectory> cwd;
};

TEST_F(RunCommandTest, OutputLandsOnTheScreenAsTeletype)
{
    int frames = 0;
    pc::set_present_observer([&frames] { ++frames; });
    EXPECT_EQ(run_command("echo hello"), 0);
    EXPECT_EQ(row(0), "hello");
    uint8_t r = 0, c = 0;
    pc::bios_get_cursor(r, c);
    EXPECT_EQ(r, 1); // CR LF from the interpreter moved the cursor
    EXPECT_EQ(c, 0);
    EXPECT_GT(frames, 0);
}

TEST_F(RunCommandTest, OutputBelowTheLastRowScrollsTheScreen)
{
    // One scroll would move the T to row 0 and fail the check there; only a second one takes it
    // off the screen.
    pc::segment_memory(pc::COLOUR_SEGMENT)[80 * 2] = 'T'; // row 1: scrolled out by the two line feeds
    pc::bios_set_cursor(25, 0);                           // parked below the screen, as during the copies
    // Nothing named qdisk.sys is on the scratch disk, so the copy reports failure with status 1.
    EXPECT_EQ(run_command("copy qdisk.sys c:\\qbmem\\qdisk.sys "), 1);
    EXPECT_EQ(row(0), "");
    // Each line was written below the visible rows, over the one before.
    EXPECT_EQ(row(25), "        0 file(s) copiedYS");
    uint8_t r = 0, c = 0;
    pc::bios_get_cursor(r, c);
    EXPECT_EQ(r, 25);
}

TEST_F(RunCommandTest, TheCopyOfTheSelfTestRuns)
{
    scratch::write_file(tmp / "c/QB8@Z.M3Q", " ");
    EXPECT_EQ(run_command("copy c:\\qb8@z.m3q c:\\qb8@z.m5q"), 0);
    EXPECT_EQ(scratch::read_file(tmp / "c/QB8@Z.M5Q"), " ");
}

TEST_F(RunCommandTest, ShellSyntaxIsDosText)
{
    const char* lines[] = {
        "echo $(touch PWNED) ; touch PWNED",
        "echo `touch PWNED` && touch PWNED",
        "echo a & touch PWNED | touch PWNED > PWNED",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        // Clears the previous echo and homes the cursor, so that each line is read back from row
        // 0.
        pc::reset();
        EXPECT_EQ(run_command(line), 0);
        EXPECT_EQ(row(0), std::string(line).substr(5)); // echoed as it was
    }
    scratch::write_file(tmp / "disk/SRC.TXT", "x");
    EXPECT_EQ(run_command("copy src.txt dst.txt; touch PWNED"), 1); // ';' separates: too many parameters
    EXPECT_EQ(run_command("copy src.txt b$(x).t`x"), 0);           // legal DOS name characters
    // The exact listing shows that neither PWNED nor DST.TXT was made, and that the new name was
    // stored in upper case.
    EXPECT_EQ(scratch::listing(tmp / "disk"), (std::vector<std::string>{"B$(X).T`X", "SRC.TXT"}));
    EXPECT_EQ(scratch::listing(tmp / "c"), std::vector<std::string>{});
}

TEST_F(RunCommandTest, InterpreterIsComspecThenCurrentDirectoryThenPath)
{
    EXPECT_EQ(dos::find_interpreter(), COMMAND_COM);

    // A COMSPEC that names no file is passed over, not fatal: the search goes on to the current
    // directory and PATH, both still without an interpreter.
    scratch::EnvVar missing("COMSPEC", (tmp / "nowhere/command.com").string());
    EXPECT_EQ(dos::find_interpreter(), std::nullopt);
    EXPECT_EQ(run_command("ver"), -1);

    scratch::fs::create_symlink(COMMAND_COM, tmp / "bin/COMMAND.COM");
    EXPECT_EQ(dos::find_interpreter(), (tmp / "bin/COMMAND.COM").string());

    // Now both places have one and the current directory wins. The odd spelling shows that the
    // lookup ignores case and returns the name as the host has it.
    scratch::fs::create_symlink(COMMAND_COM, tmp / "disk/Command.Com");
    EXPECT_EQ(dos::find_interpreter(), (tmp / "disk/Command.Com").string());
    EXPECT_EQ(run_command("ver"), 0);
}

TEST_F(RunCommandTest, UnusableComspecAndPathWithoutInterpreterFail)
{
    scratch::write_file(tmp / "disk/NOTEXEC.COM", "not a program");
    scratch::write_file(tmp / "bin/command.com", "not executable either");
    scratch::fs::create_directories(tmp / "bin2/command.com"); // a directory of that name
    scratch::EnvVar comspec_text("COMSPEC", (tmp / "disk/NOTEXEC.COM").string());
    // The list mixes a missing folder, an empty entry, a file that cannot be executed and a
    // directory; each must be passed over without ending in a match.
    scratch::EnvVar path_list("PATH", (tmp / "none").string() + "::" + (tmp / "bin").string() + ":" +
                                          (tmp / "bin2").string());
    EXPECT_EQ(dos::find_interpreter(), std::nullopt);
    EXPECT_EQ(run_command("copy a b"), -1);
    EXPECT_EQ(row(0), "");
}

TEST_F(RunCommandTest, InterpreterExitStatusComesBack)
{
    EXPECT_EQ(run_command("md c:\\qbmem"), 0);
    // The folder exists by now, so the same command fails and its status 1 must come through
    // unchanged.
    EXPECT_EQ(run_command("md c:\\qbmem"), 1);
    EXPECT_TRUE(scratch::fs::is_directory(tmp / "c/QBMEM"));
}

// Records what run_program does with the display around the child.
class RecordingDisplay : public pc::Display {
public:
    explicit RecordingDisplay(std::vector<std::string>& log) : log_(log) {}
    void present(const uint8_t*, int, int, int, int) override { log_.push_back("present"); }
    // Never supplies a key.
    std::optional<uint16_t> wait_key() override { return std::nullopt; }
    void suspend() override { log_.push_back("suspend"); }
    void resume() override { log_.push_back("resume"); }

private:
    std::vector<std::string>& log_;
};

TEST_F(RunCommandTest, RunProgramPassesTheArgumentsBehindTheFirst)
{
    // The interpreter stands in for the module: its arguments make a directory.
    scratch::fs::copy_file(COMMAND_COM, tmp / "disk/QB734.OVL");
    std::vector<std::string> log;
    pc::set_display(std::make_unique<RecordingDisplay>(log));
    // The list ends at the null pointer. The command with its space is one entry and must reach
    // the child as one argument.
    const char* const args[] = {"a:\\", "/c", "md made", nullptr};
    EXPECT_EQ(run_program("qb734.ovl", args), 0);
    EXPECT_TRUE(scratch::fs::is_directory(tmp / "disk/MADE"));
    // The screen is brought up to date before the display is suspended, and resumed once the child
    // has ended.
    EXPECT_EQ(log, (std::vector<std::string>{"present", "suspend", "resume"}));
}

TEST_F(RunCommandTest, RunProgramNeverSearches)
{
    // PATH includes bin, so a search would find this link and start it.
    scratch::fs::create_symlink(COMMAND_COM, tmp / "bin/QB734.OVL");
    const char* const args[] = {"a:\\", nullptr};
    EXPECT_EQ(run_program("qb734.ovl", args), -1);
    // The file is there, but the path climbs out of the current directory and is refused.
    EXPECT_EQ(run_program("..\\bin\\qb734.ovl", args), -1);
    scratch::write_file(tmp / "disk/QB734.OVL", "not a program");
    chmod((tmp / "disk/QB734.OVL").c_str(), 0644);
    EXPECT_EQ(run_program("qb734.ovl", args), -1);
}

} // namespace
