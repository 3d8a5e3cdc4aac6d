// The current drive and directories, and the path a command hands on.
#include "command/session.hpp"
#include "dos/drive/host.hpp"
#include "tests/command/fixture.hpp"

namespace {

namespace session = command::session;

// These tests call the session functions directly in the test process instead of starting an
// interpreter, so the current drive and directories carry over from one call to the next within a
// test.
class SessionTest : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        scratch::fs::create_directories(tmp / "c/QBMEM/SUB");
        scratch::fs::create_directories(tmp / "disk/UTIL");
        scratch::write_file(tmp / "c/QBMEM/QMM.SYS", "q");
        // The drives come from the environment the base fixture prepared, and they are loaded
        // before the session starts. They belong to the whole process, so TearDown resets them for
        // the next test.
        dos::load_drives_from_environment();
        session::start();
    }
    void TearDown() override { dos::reset_drives(); }
};

// While every current directory is a root and A: is the current drive, nothing needs to be added,
// so even malformed paths and missing drives must come back byte for byte.
TEST_F(SessionTest, AtTheStartEveryPathIsHandedOnAsTyped)
{
    EXPECT_EQ(session::starting_letter(), 'A');
    EXPECT_EQ(session::prompt(), "A:\\>");
    // What the installation hands over with /c, and what the drive layer refuses itself.
    for (const char* path : {"qmm.sys", "c:\\qbmem\\qmm.sys", "c:\\qb4rvx.8@z", "c:\\", "c:qmm.sys", "c:", "e:\\x",
                             "\\qmm.sys", "c:\\..\\outside", "*.sys", "c:\\a<b", "1:\\x", ".."}) {
        EXPECT_EQ(session::handed_on(path), path);
    }
}

TEST_F(SessionTest, RelativePathsStartFromTheCurrentDirectoryOfTheirDrive)
{
    // Gives C: a directory of its own while A: stays the current drive, so the cases can tell the
    // two drives' directories apart.
    ASSERT_EQ(session::change_directory("c:\\qbmem"), session::ChangeResult::changed);
    ASSERT_EQ(session::change_directory("util"), session::ChangeResult::changed); // on A:, the current drive
    struct Case {
        char drive; // the current drive
        const char* typed;
        const char* handed_on;
    };
    // Paths on A: are handed on without a letter: "a:qmm.sys" becomes "UTIL\qmm.sys", whichever
    // drive is current. On C: the letter is added where it was not typed, so "\config.sys" becomes
    // "C:\config.sys". Dots are joined on, not resolved, and the typed part keeps its case.
    const Case cases[] = {
        {'A', "qmm.sys", "UTIL\\qmm.sys"},
        {'A', "\\qmm.sys", "\\qmm.sys"},
        {'A', "a:qmm.sys", "UTIL\\qmm.sys"},
        {'A', "a:\\qmm.sys", "\\qmm.sys"},
        {'A', "a:", "UTIL"},
        {'A', ".", "UTIL\\."},
        {'A', "c:qmm.sys", "C:\\QBMEM\\qmm.sys"},
        {'A', "c:\\qmm.sys", "c:\\qmm.sys"},
        {'A', "c:", "C:\\QBMEM"},
        {'A', "d:x", "d:x"}, // D:'s own directory is still the root
        {'C', "qmm.sys", "C:\\QBMEM\\qmm.sys"},
        {'C', "sub\\*.*", "C:\\QBMEM\\sub\\*.*"},
        {'C', "..\\config.sys", "C:\\QBMEM\\..\\config.sys"},
        {'C', "\\config.sys", "C:\\config.sys"},
        {'C', "a:qmm.sys", "UTIL\\qmm.sys"},
        {'C', "e:x", "e:x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.drive) + ": " + c.typed);
        // Setting the drive for each case keeps the rows independent of their order; the
        // directories chosen above stay as they are.
        ASSERT_TRUE(session::change_drive(c.drive));
        EXPECT_EQ(session::handed_on(c.typed), c.handed_on);
    }
}

TEST_F(SessionTest, ChangingDirectoryAndDrive)
{
    struct Case {
        const char* line; // "X:" changes the drive, anything else is CD's path
        bool changes;
        const char* prompt_after;
        const char* c_after; // the current directory of C: after the line
    };
    // The rows form one session, each starting where the one before ended, so they cannot be
    // reordered. "..\.." works from C:\QBMEM\SUB because it climbs exactly two levels to the root;
    // the ".." after it has nowhere to go and must leave both prompt and directory unchanged.
    const Case cases[] = {
        {"c:", true, "C:\\>", "C:\\"},
        {"qbmem", true, "C:\\QBMEM>", "C:\\QBMEM"},
        {"sub", true, "C:\\QBMEM\\SUB>", "C:\\QBMEM\\SUB"},
        {"..", true, "C:\\QBMEM>", "C:\\QBMEM"},
        {"\\", true, "C:\\>", "C:\\"},
        {"C:\\QbMem\\.\\Sub\\", true, "C:\\QBMEM\\SUB>", "C:\\QBMEM\\SUB"},
        {"..\\..", true, "C:\\>", "C:\\"},
        {"..", false, "C:\\>", "C:\\"},            // above the root
        {"nodir", false, "C:\\>", "C:\\"},
        {"qbmem\\qmm.sys", false, "C:\\>", "C:\\"}, // a file
        {"a<b", false, "C:\\>", "C:\\"},
        {"..\\outside", false, "C:\\>", "C:\\"},
        {"e:\\", false, "C:\\>", "C:\\"},
        {"e:", false, "C:\\>", "C:\\"},
        {"a:", true, "A:\\>", "C:\\"},
        {"c:\\qbmem", true, "A:\\>", "C:\\QBMEM"}, // another drive's directory, not the current drive
        {"util", true, "A:\\UTIL>", "C:\\QBMEM"},
        {"\\", true, "A:\\>", "C:\\QBMEM"},
        {"c:", true, "C:\\QBMEM>", "C:\\QBMEM"},
        {"d:", true, "D:\\>", "C:\\QBMEM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string_view line = c.line;
        // The colon is tested as well as the length because ".." also has two characters and must
        // go to change_directory.
        const bool changed = line.size() == 2 && line[1] == ':'
                                 ? session::change_drive(line[0])
                                 : session::change_directory(line) == session::ChangeResult::changed;
        EXPECT_EQ(changed, c.changes);
        EXPECT_EQ(session::prompt(), c.prompt_after);
        // Asked for in lower case, and after rows on other drives too, to show that leaving C:
        // does not lose its directory.
        EXPECT_EQ(session::current_directory('c'), c.c_after);
    }
    // The table only tells changed from unchanged; here the two reasons for a refusal are told
    // apart.
    EXPECT_EQ(session::change_directory("e:\\"), session::ChangeResult::invalid_drive);
    EXPECT_EQ(session::change_directory("nodir"), session::ChangeResult::invalid_directory);
    EXPECT_FALSE(session::change_drive('1'));
}

// The argument is a path as handed on, so one without a letter belongs to A:.
TEST_F(SessionTest, DirectoryHeadingIsTheAbsoluteDirectory)
{
    // A path that names an existing directory is its own heading. When the last part is a pattern,
    // a file or a name that does not exist, the heading is the directory holding it:
    // "c:\qbmem\qmm.sys" gives "C:\QBMEM". Dots are resolved here, so "sub\.." falls away.
    const std::pair<const char*, const char*> cases[] = {
        {".", "A:\\"},
        {"util", "A:\\UTIL"},
        {"UTIL\\*.sys", "A:\\UTIL"},
        {"\\nofile.txt", "A:\\"},
        {"c:\\", "C:\\"},
        {"c:", "C:\\"},
        {"c:\\qbmem", "C:\\QBMEM"},
        {"C:\\QBMEM\\.", "C:\\QBMEM"},
        {"c:\\qbmem\\sub\\..", "C:\\QBMEM"},
        {"c:\\qbmem\\*.sys", "C:\\QBMEM"},
        {"c:\\qbmem\\qmm.sys", "C:\\QBMEM"},
        {"c:\\qbmem\\verylongname\\", "C:\\QBMEM"},
    };
    for (const auto& [handed_on, heading] : cases) {
        EXPECT_EQ(session::directory_heading(handed_on), heading) << handed_on;
    }
}

} // namespace
