// The interpreter started on the utility disk: the lines the installation
// hands over with /c, and a person's session at the prompt, fed by a pipe.
#include "tests/command/fixture.hpp"
#include "dos/process/fd.hpp"

#include <fcntl.h>
#include <map>
#include <sys/file.h>

namespace {

class PromptTest : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        for (const char* name : {"qmm.sys", "qdisk.sys", "qspool.exe", "qmml.sys"})
            scratch::write_file(tmp / "disk" / name, std::string("disk ") + name + "\r\n\x1a");
        scratch::write_file(tmp / "disk/SUB/INNER.TXT", "inner\r\n");
        scratch::write_file(tmp / "c/CONFIG.SYS", "FILES=20\r\n");
    }

    // Every file on drive C: with its bytes ("<dir>" for a directory).
    std::map<std::string, std::string> drive_c() const
    {
        std::map<std::string, std::string> files;
        for (const std::string& name : scratch::listing(tmp / "c")) {
            const scratch::fs::path path = tmp / "c" / name;
            files[name] = scratch::fs::is_regular_file(path) ? scratch::read_file(path) : "<dir>";
        }
        return files;
    }
};

// The installation's lines as it builds them (each copy of a driver ends in
// a space), in the order of a run that makes the first backup and a second
// one under a typed name, installs into c:\qbmem and, once more, into the root.
struct InstallationLine {
    const char* line;
    const char* output;
    int status;
    const char* put_by_the_utility = nullptr; // a file the utility writes itself before the line
};
const InstallationLine installation_lines[] = {
    {"copy c:\\qb8@z.m3q c:\\qb8@z.m5q", "        1 file(s) copied\r\n", 0, "QB8@Z.M3Q"},
    {"mkdir c:\\qbmem", "", 0},
    {"copy c:\\config.sys c:\\config.bak", "        1 file(s) copied\r\n", 0},
    {"copy c:\\config.sys c:\\qbmem\\old.cfg", "        1 file(s) copied\r\n", 0},
    {"copy c:\\qb4rvx.8@z  c:\\config.sys", "        1 file(s) copied\r\n", 0, "QB4RVX.8@Z"},
    {"del c:\\qb4rvx.8@z", "", 0},
    {"copy qmm.sys c:\\qbmem\\qmm.sys ", "        1 file(s) copied\r\n", 0},
    {"copy qdisk.sys c:\\qbmem\\qdisk.sys ", "        1 file(s) copied\r\n", 0},
    {"copy qspool.exe c:\\qbmem\\qspool.exe ", "        1 file(s) copied\r\n", 0},
    {"copy qmml.sys c:\\qbmem\\qmml.sys ", "        1 file(s) copied\r\n", 0},
    {"copy qmm.sys c:\\qmm.sys ", "        1 file(s) copied\r\n", 0},
    {"copy qmml.sys c:\\\\qmml.sys ", "Path not found\r\n        0 file(s) copied\r\n", 1}, // two separators
    {"mkdir c:\\qbmem", "Unable to create directory\r\n", 1},
    {"mkdir c:\\nodir\\sub", "Unable to create directory\r\n", 1},
    {"copy qmm.sys c:\\nodir\\sub\\qmm.sys ", "Path not found\r\n        0 file(s) copied\r\n", 1},
    {"copy c:\\config.sys c:\\nodir\\x.bak", "Path not found\r\n        0 file(s) copied\r\n", 1},
    {"del c:\\qb4rvx.8@z", "File not found\r\n", 1},
};

// What the lines leave on C:, as the interpreter left it before it knew
// current directories.
std::map<std::string, std::string> after_installation()
{
    const std::string disk = "disk ";
    return {
        {"CONFIG.BAK", "FILES=20\r\n"},
        {"CONFIG.SYS", "device = c:\\qbmem\\qmm.sys \r\nFILES=20\r\n"},
        {"QB8@Z.M3Q", " "},
        {"QB8@Z.M5Q", " "},
        {"QBMEM", "<dir>"},
        {"QBMEM/OLD.CFG", "FILES=20\r\n"},
        {"QBMEM/QDISK.SYS", "disk qdisk.sys\r\n\x1a"},
        {"QBMEM/QMM.SYS", "disk qmm.sys\r\n\x1a"},
        {"QBMEM/QMML.SYS", "disk qmml.sys\r\n\x1a"},
        {"QBMEM/QSPOOL.EXE", "disk qspool.exe\r\n\x1a"},
        {"QMM.SYS", "disk qmm.sys\r\n\x1a"},
    };
}

void put_by_the_utility(const scratch::fs::path& drive_c, const InstallationLine& line)
{
    if (!line.put_by_the_utility) return;
    const std::string name = line.put_by_the_utility;
    scratch::write_file(drive_c / name, name == "QB4RVX.8@Z" ? "device = c:\\qbmem\\qmm.sys \r\nFILES=20\r\n" : " ");
}

TEST_F(PromptTest, InstallationLinesLeaveDriveCAsBefore)
{
    for (const InstallationLine& line : installation_lines) {
        SCOPED_TRACE(line.line);
        put_by_the_utility(tmp / "c", line);
        const interpreter::Result r = interpreter::run_line(line.line);
        EXPECT_EQ(r.output, line.output);
        EXPECT_EQ(r.status, line.status);
    }
    EXPECT_EQ(drive_c(), after_installation());
}

// A destination or backup name typed on drive A: or B: reaches the
// interpreter in a /c line. There the utility disk has no letter, as before
// the prompt named it A:: the line fails as for any drive that is not there,
// and neither the utility disk nor C: changes.
TEST_F(PromptTest, SlashCLinesOnDriveAOrBNameNoDrive)
{
    const struct {
        const char* line;
        const char* output;
    } cases[] = {
        {"mkdir a:\\qbmem", "Invalid drive specification\r\n"},
        {"mkdir B:\\qbmem", "Invalid drive specification\r\n"},
        {"copy qmm.sys a:\\qmm.sys ", "Invalid drive specification\r\n"},
        {"copy c:\\config.sys a:\\config.bak", "Invalid drive specification\r\n"},
        {"copy a:qmm.sys c:\\x", "Invalid drive specification\r\n"},
        {"del a:\\qmm.sys", "Invalid drive specification\r\n"},
        {"cd a:\\sub", "Invalid drive specification\r\n"},
        {"a:", "Invalid drive specification\r\n"},
    };
    const std::vector<std::string> disk_before = scratch::listing(tmp / "disk");
    const std::map<std::string, std::string> c_before = drive_c();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const interpreter::Result r = interpreter::run_line(c.line);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(scratch::listing(tmp / "disk"), disk_before);
    EXPECT_EQ(drive_c(), c_before);
}

// Typed at the prompt instead, one interpreter for them all: the prompt
// starts on the utility disk too.
TEST_F(PromptTest, InstallationLinesTypedAtThePromptDoTheSame)
{
    // The backup is made before the rewrite, so the new CONFIG.SYS may wait from the start.
    for (const InstallationLine& line : installation_lines) put_by_the_utility(tmp / "c", line);
    std::string input, expected;
    for (const InstallationLine& line : installation_lines) {
        input += std::string(line.line) + "\n";
        expected += std::string("\r\nA:\\>") + line.output;
    }
    const interpreter::Result r = interpreter::run({}, {}, input);
    EXPECT_EQ(r.output, expected + "\r\nA:\\>\r\n");
    EXPECT_EQ(drive_c(), after_installation());
}

// One person's session, line by line: the prompt it was typed at and what it printed.
TEST_F(PromptTest, DrivesAndDirectoriesAtThePrompt)
{
    scratch::write_file(tmp / "c/QBMEM/QMM.SYS", "on c\r\n");
    const struct Step {
        const char* prompt;
        const char* line;
        const char* output;
    } steps[] = {
        {"A:\\>", "type qmm.sys", "disk qmm.sys\r\n"},
        {"A:\\>", "c:", ""},
        {"C:\\>", "type config.sys", "FILES=20\r\n"},
        {"C:\\>", "cd qbmem", ""},
        {"C:\\QBMEM>", "cd", "C:\\QBMEM\r\n"},
        {"C:\\QBMEM>", "type qmm.sys", "on c\r\n"},
        {"C:\\QBMEM>", "a:", ""},
        {"A:\\>", "cd c:", "C:\\QBMEM\r\n"},
        {"A:\\>", "copy qdisk.sys c:", "        1 file(s) copied\r\n"}, // into C:'s current directory
        {"A:\\>", "chdir sub", ""},
        {"A:\\SUB>", "type inner.txt", "inner\r\n"},
        {"A:\\SUB>", "cd..", ""},
        {"A:\\>", "C:", ""},
        {"C:\\QBMEM>", "md new", ""},
        {"C:\\QBMEM>", "cd new", ""},
        {"C:\\QBMEM\\NEW>", "copy ..\\qmm.sys", "        1 file(s) copied\r\n"}, // to the current directory
        {"C:\\QBMEM\\NEW>", "ren qmm.sys moved.sys", ""},
        {"C:\\QBMEM\\NEW>", "copy moved.sys a:sub", "        1 file(s) copied\r\n"},
        {"C:\\QBMEM\\NEW>", "del moved.sys", ""},
        {"C:\\QBMEM\\NEW>", "rd ..\\new", "Attempt to remove current directory - C:\\QBMEM\\NEW\r\n"},
        {"C:\\QBMEM\\NEW>", "rd \\", "Invalid path, not directory,\r\nor directory not empty\r\n"},
        {"C:\\QBMEM\\NEW>", "cd\\", ""},
        {"C:\\>", "rd qbmem\\new", ""},
        {"C:\\>", "cd c:\\QbMem", ""},
        {"C:\\QBMEM>", "cd nodir", "Invalid directory\r\n"},
        {"C:\\QBMEM>", "cd qmm.sys", "Invalid directory\r\n"},
        {"C:\\QBMEM>", "cd ..\\..", "Invalid directory\r\n"},
        {"C:\\QBMEM>", "cd a b", "Too many parameters\r\n"},
        {"C:\\QBMEM>", "cd e:\\", "Invalid drive specification\r\n"},
        {"C:\\QBMEM>", "cd e:", "Invalid drive specification\r\n"},
        {"C:\\QBMEM>", "e:", "Invalid drive specification\r\n"},
        {"C:\\QBMEM>", "cd \\", ""},
        {"C:\\>", "d:", ""},
        {"D:\\>", "cls", ""}, // nothing to clear in a pipe
        {"D:\\>", "b:", "Invalid drive specification\r\n"},
    };
    std::string input, expected;
    for (const Step& step : steps) {
        input += std::string(step.line) + "\n";
        expected += std::string("\r\n") + step.prompt + step.output;
    }
    const interpreter::Result r = interpreter::run({}, {}, input + "exit\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, expected + "\r\nD:\\>\r\n");
    EXPECT_EQ(scratch::read_file(tmp / "c/QBMEM/QDISK.SYS"), "disk qdisk.sys\r\n\x1a");
    EXPECT_EQ(scratch::read_file(tmp / "disk/SUB/MOVED.SYS"), "on c\r\n");
    EXPECT_FALSE(scratch::fs::exists(tmp / "c/QBMEM/NEW"));
}

TEST_F(PromptTest, DirShowsTheAbsoluteDirectory)
{
    scratch::fs::create_directories(tmp / "c/QBMEM");
    scratch::write_file(tmp / "c/QBMEM/QMM.SYS", "q");
    const interpreter::Result r = interpreter::run(
        {}, {}, "dir\ndir sub\ndir a:sub\\*.txt\nc:\ncd qbmem\ndir\ndir *.sys\ndir ..\ndir \\config.sys\ndir a:\n");
    std::vector<std::string> headings;
    for (std::size_t at = 0; (at = r.output.find(" Directory of ", at)) != std::string::npos; ++at)
        headings.push_back(r.output.substr(at + 14, r.output.find('\r', at) - at - 14));
    EXPECT_EQ(headings, (std::vector<std::string>{"A:\\", "A:\\SUB", "A:\\SUB", "C:\\QBMEM", "C:\\QBMEM", "C:\\",
                                                  "C:\\", "A:\\"}));
    EXPECT_NE(r.output.find("\r\nQMM      SYS             1 "), std::string::npos) << r.output;
}

} // namespace

namespace {

// A session fed through a pipe learns that a line of it was not run: a line
// refused because its drive was in use ends the session with status 1 (it
// runs on to the end). A command that ran and failed is answered as DOS
// answers it, and the session still ends with 0.
TEST_F(PromptTest, AFedSessionEndsWithStatus1WhenALineWasRefusedForADriveInUse)
{
    const struct {
        const char* input;
        bool drive_held;
        int status;
        bool config_sys_kept;
    } cases[] = {
        {"type c:\\config.sys\ndel c:\\config.sys\necho went on\n", true, 1, true},
        {"del c:\\config.sys\necho went on\n", false, 0, false},
        {"del c:\\missing.sys\ncopy c:\\none.sys c:\\x.sys\necho went on\n", false, 0, true},
        {"dir c:\\\necho went on\n", true, 0, true}, // looking never waits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        scratch::write_file(tmp / "c/CONFIG.SYS", "FILES=20\r\n");
        dos::Fd holder(open((tmp / "c").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(holder.valid());
        if (c.drive_held) {
            ASSERT_EQ(flock(holder.get(), LOCK_EX | LOCK_NB), 0);
        }
        const interpreter::Result r = interpreter::run({}, {}, c.input);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find("went on"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Drive C: is in use") != std::string::npos, c.drive_held && c.status == 1) << r.output;
        EXPECT_EQ(scratch::fs::exists(tmp / "c/CONFIG.SYS"), c.config_sys_kept);
    }
}

// --help and --version as a host program gives them, /? as DOS does: an
// answer on standard output and the end, never a prompt.
TEST_F(PromptTest, HelpVersionAndDosHelpAnswerInsteadOfAPrompt)
{
    const struct {
        const char* argument;
        int status;
        std::vector<std::string> shown;
    } cases[] = {
        {"--help", 0, {"Usage: command.com [/C LINE]\n", "--version", "DIR [/W]", "QB734_DRIVE_C", "Exit status:"}},
        {"--version", 0, {"command.com (qb734) "}},
        {"/?", 0, {"COMMAND [/C command]\r\n", "  /C command  "}},
        {"--frobnicate", 2, {"unknown option \"--frobnicate\"", "Try 'command.com --help'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const interpreter::Result r = interpreter::run({c.argument}, {}, "md c:\\made\n");
        EXPECT_EQ(r.status, c.status);
        for (const std::string& part : c.shown) EXPECT_NE(r.output.find(part), std::string::npos) << part << "\n" << r.output;
        EXPECT_EQ(r.output.find("\r\nA:\\>"), std::string::npos) << "no prompt: " << r.output;
        EXPECT_FALSE(scratch::fs::exists(tmp / "c/MADE")) << "no line was read";
    }
}

} // namespace
