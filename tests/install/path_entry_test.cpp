/*
 * Feeds key words to the two path fields, enter_install_dir and enter_backup_name, and checks the
 * row they draw, what they return, the path they store and the lines they hand to the interpreter.
 * Shared behaviour is tested through the Variant records, one for each field. Editing tests let
 * the keys run out and read the screen at that moment; accepting and escaping tests push a final
 * key, so that the call returns. The stored paths are globals, which tests set to a known text
 * first to see whether a call wrote to them.
 */
#include "install_fixture.hpp"

#include "dos/services/command_journal.hpp"
#include "install/install.hpp"
#include "pc/key_words.hpp"
#include "screen/text_screen.hpp"
#include "screen/windows.hpp"

#include <cstring>
#include <string>
#include <vector>

namespace install_test {
namespace {

using test_support::char_at;
using test_support::text_at;
namespace k = pc::keys;

// A key word has the scan code in its high byte and the character in its low byte. Ctrl+H
// therefore carries 08h, the backspace character, with the scan code of the H key, and Ctrl+M
// carries 0Dh, that of Enter.
constexpr uint16_t CTRL_H = 0x2308;
constexpr uint16_t CTRL_M = 0x320D;
// The scan code is that of the left arrow and the character is the digit 4, which is why the field
// both types the digit and moves. Keypad 6 and the keypad period combine right arrow and Delete
// with their characters in the same way.
constexpr uint16_t KEYPAD_4 = 0x4B34;
constexpr uint16_t KEYPAD_6 = 0x4D36;
constexpr uint16_t KEYPAD_PERIOD = 0x532E;

// The two fields: the window their caller opens and where the field lands in it.
struct Variant {
    const char* name;
    // Gives -1 after Escape or for a null window. Tests that expect acceptance check for a value
    // other than -1.
    int16_t (*enter)(const Window*);
    int16_t left, top, right, bottom;
    // last is the position of the last cell, counted from 0, so a field holds last + 1 characters:
    // 56 for the directory and 44 for the backup name.
    int column, row, last; // C, R, M
    const char* default_text;
    // What Enter stores when the cursor is at position 0, whether or not there is text in the
    // field.
    const char* upper_default;
    // Points at the program's own buffer, so a test can both set it beforehand and read the
    // result.
    char* stored;
};
// The text takes columns 12 to 67 of row 20, with the prompt character in column 11.
const Variant directory{"directory", enter_install_dir, 10, 18, 69, 22, 12, 20, 55, "c:\\qbmem", "C:\\QBMEM",
                        install_dir};
const Variant backup{"backup name", enter_backup_name, 14, 16, 61, 21, 16, 18, 43, "c:\\config.bak",
                     "C:\\CONFIG.BAK", backup_name};

using Keys = std::vector<uint16_t>;
// The left list is taken by value and extended, so the shared lists such as fill_directory stay as
// they are.
Keys operator+(Keys a, const Keys& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Keys typed(std::string_view text)
{
    Keys keys;
    for (char ch : text) keys.push_back(key_for(ch));
    return keys;
}
// n must not be negative: the cast would turn it into an enormous size.
Keys times(uint16_t key, int n) { return Keys(static_cast<std::size_t>(n), key); }

// Adds the window that a caller opens around a field, and the checks on the field's row. The
// window has to be open before the field is run.
class PathEntry : public InstallFixture {
protected:
    WindowPtr open_field_window(const Variant& v)
    {
        WindowPtr window = open_window(v.left, v.top, v.right, v.bottom, scheme_of(SCHEME_INSTALL),
                                       frame_styles[FRAME_SINGLE], " Type in new path ");
        // Stale characters in the field row show whether the field blanks its cells.
        fill_chars_across(static_cast<uint16_t>(window->inner_left), static_cast<uint16_t>(v.row),
                          static_cast<uint16_t>(window->inner_width), '#');
        return window;
    }

    // Runs the field on keys that end without Enter or Escape: the screen and
    // cursor are then those of the next read_key.
    void edit(const Variant& v, const Window* window, const Keys& keys)
    {
        for (uint16_t key : keys) push_key(key);
        // The field's result is not looked at, since the call ends by an exception. A field that
        // returns by itself here is a failure.
        ASSERT_TRUE(runs_out_of_keys([&] { v.enter(window); }));
    }

    // cursor counts from the start of the text, so 0 means the first cell and not the prompt
    // character before it.
    void expect_field(const Variant& v, const std::string& text, int cursor)
    {
        // Keeps the unsigned subtraction two lines below from wrapping when an expected text is
        // longer than the field.
        ASSERT_LE(text.size(), static_cast<std::size_t>(v.last + 1));
        EXPECT_EQ(char_at(v.column - 1, v.row), '>');
        // Reads the full width, so a stale '#' behind a short text fails the comparison.
        EXPECT_EQ(text_at(v.column, v.row, v.last + 1), text + std::string(v.last + 1 - text.size(), ' '));
        // 0xB3 is the single vertical line of the PC character set. A character written one cell
        // too far would replace it.
        EXPECT_EQ(char_at(v.column + v.last + 1, v.row), 0xB3) << "the frame behind the field";
        uint16_t row = 0, column = 0;
        get_cursor(&row, &column, 0);
        EXPECT_EQ(row, v.row);
        EXPECT_EQ(column, v.column + cursor);
    }
};

// Expected text and cursor position after the keys, starting from the variant's default with the
// cursor behind it.
struct EditCase {
    const char* name;
    const Variant* variant;
    Keys keys;
    std::string text; // what the field shows afterwards
    int cursor;       // P
};

// The lengths come from the defaults: 8 + 47 + 1 = 56 and 13 + 30 + 1 = 44. The single b at the
// end marks the last cell, so the cases can tell which character was lost.
const std::string a47(47, 'a');
const std::string a30(30, 'a');
// Typed behind the defaults, these make the field full: 56 and 44 characters.
const Keys fill_directory = typed(a47 + "b");
const Keys fill_backup = typed(a30 + "b");

const std::vector<EditCase>& edit_cases()
{
    using namespace std::string_literals;
    // In a full directory field the cursor stays on position 55. Going left 52 times reaches 3; X
    // goes in there, the text moves right, the final b drops out and the cursor is at 4. Backspace
    // at 55 removes the a before it and pulls b to 54. Keypad 6 from position 6 types there,
    // reaches 7 and moves on to 8; the keypad period also reaches 7 and then deletes the e under
    // the cursor.
    static const std::vector<EditCase> cases = {
        {"starts from the default", &directory, {}, "c:\\qbmem", 8},
        {"backup starts from its default", &backup, {}, "c:\\config.bak", 13},
        {"appends at the end", &directory, typed("\\x"), "c:\\qbmem\\x", 10},
        {"inserts in the middle", &directory, times(k::LEFT, 3) + typed("Z"), "c:\\qbZmem", 6},
        {"backspace at the end", &directory, {k::BACKSPACE}, "c:\\qbme", 7},
        {"backspace in the middle", &directory, times(k::LEFT, 2) + Keys{k::BACKSPACE}, "c:\\qbem", 5},
        {"backspace at the start does nothing", &directory, times(k::LEFT, 8) + Keys{k::BACKSPACE}, "c:\\qbmem", 0},
        {"delete under the cursor", &directory, times(k::LEFT, 3) + Keys{k::DELETE}, "c:\\qbem", 5},
        {"delete at the end does nothing", &directory, {k::DELETE}, "c:\\qbmem", 8},
        {"left stops at the start", &directory, times(k::LEFT, 12), "c:\\qbmem", 0},
        {"right stops behind the text", &directory, times(k::LEFT, 2) + times(k::RIGHT, 5), "c:\\qbmem", 8},
        {"ctrl+h is backspace", &directory, {CTRL_H}, "c:\\qbme", 7},
        {"space, tab and ctrl+a are not typed", &directory, {k::SPACE, k::TAB, 0x1E01}, "c:\\qbmem", 8},
        {"7Fh and FEh are typed, FFh is not", &directory, {0x0E7F, 0x00FE, 0x00FF}, "c:\\qbmem\x7F\xFE", 10},
        {"keypad 4 types 4 and moves left", &directory, {KEYPAD_4}, "c:\\qbmem4", 8},
        {"keypad 6 at the end types 6", &directory, {KEYPAD_6}, "c:\\qbmem6", 9},
        {"keypad 6 in the middle types 6 and moves on", &directory, times(k::LEFT, 2) + Keys{KEYPAD_6},
         "c:\\qbm6em", 8},
        {"keypad period types . and removes what follows", &directory, times(k::LEFT, 2) + Keys{KEYPAD_PERIOD},
         "c:\\qbm.m", 7},
        {"keypad period at the end", &directory, {KEYPAD_PERIOD}, "c:\\qbmem.", 9},
        {"56th character lands in the last cell", &directory, fill_directory, "c:\\qbmem" + a47 + "b", 55},
        {"a 57th character replaces the last", &directory, fill_directory + typed("c"), "c:\\qbmem" + a47 + "c",
         55},
        {"right never passes the last position", &directory, fill_directory + Keys{k::RIGHT}, "c:\\qbmem" + a47 + "b",
         55},
        {"inserting into a full field drops its last character", &directory,
         fill_directory + times(k::LEFT, 52) + typed("X"), "c:\\Xqbmem" + a47, 4},
        {"backspace in a full field", &directory, fill_directory + Keys{k::BACKSPACE},
         "c:\\qbmem" + std::string(46, 'a') + "b", 54},
        {"delete at the last position of a full field", &directory, fill_directory + Keys{k::DELETE},
         "c:\\qbmem" + a47, 55},
        {"delete at the start of a full field", &directory, fill_directory + times(k::LEFT, 55) + Keys{k::DELETE},
         ":\\qbmem" + a47 + "b", 0},
        {"44th character lands in the last cell", &backup, fill_backup, "c:\\config.bak" + a30 + "b", 43},
        {"a 45th character replaces the last", &backup, fill_backup + typed("c"), "c:\\config.bak" + a30 + "c", 43},
        {"inserting into a full backup field", &backup, fill_backup + times(k::LEFT, 43) + typed("X"),
         "Xc:\\config.bak" + a30, 1},
        {"backspace in a full backup field", &backup, fill_backup + Keys{k::BACKSPACE},
         "c:\\config.bak" + std::string(29, 'a') + "b", 42},
    };
    return cases;
}

TEST_F(PathEntry, EditingKeys)
{
    for (const EditCase& c : edit_cases()) {
        SCOPED_TRACE(c.name);
        test_support::fresh_screen();
        // A window is opened for each case, because it also refills the row with '#' and the
        // previous case has overwritten that.
        WindowPtr window = open_field_window(*c.variant);
        edit(*c.variant, window.get(), c.keys);
        expect_field(*c.variant, c.text, c.cursor);
    }
}

// stored can hold a marker instead of a path: "upper" means the variant's upper_default. One table
// can so serve both fields, whose defaults differ.
struct EnterCase {
    const char* name;
    Keys keys; // Enter included
    bool backspace_all_first;
    std::string stored; // empty: the variant's own default
};

TEST_F(PathEntry, EnterStoresTheText)
{
    // Twenty steps left are more than either default is long, so the cursor stops at 0 with the
    // text still in place; Enter then stores the upper-case default and not the text shown.
    const EnterCase cases[] = {
        {"enter at once", {k::ENTER}, false, ""},
        {"ctrl+m is enter", {CTRL_M}, false, ""},
        {"enter on an empty field", {k::ENTER}, true, "upper"},
        {"enter with the cursor at the start of a text", times(k::LEFT, 20) + Keys{k::ENTER}, false, "upper"},
        {"a typed path", typed("c:\\drivers") + Keys{k::ENTER}, true, "c:\\drivers"},
        {"the root of drive C", typed("c:\\") + Keys{k::ENTER}, true, "c:\\"},
    };
    for (const Variant* v : {&directory, &backup}) {
        for (const EnterCase& c : cases) {
            SCOPED_TRACE(std::string(v->name) + ": " + c.name);
            test_support::fresh_screen();
            // A text that is none of the expected results, so an Enter that stores nothing is
            // noticed.
            std::strcpy(v->stored, "c:\\before");
            WindowPtr window = open_field_window(*v);
            if (c.backspace_all_first) {
                // 8 backspaces for the directory and 13 for the backup name leave the field empty.
                push_repeated(k::BACKSPACE, static_cast<int>(std::strlen(v->default_text)));
            }
            for (uint16_t key : c.keys) push_key(key);
            // Starts as the Escape value, so the check below needs a value that the call really
            // returned.
            int16_t result = -1;
            ASSERT_FALSE(runs_out_of_keys([&] { result = v->enter(window.get()); }));
            EXPECT_NE(result, -1);
            const std::string expected =
                c.stored.empty() ? v->default_text : c.stored == "upper" ? v->upper_default : c.stored;
            EXPECT_EQ(std::string(v->stored), expected);
        }
    }
}

TEST_F(PathEntry, EscapeStoresNothingAndRunsNothing)
{
    // Escape at once, after an edit that was undone, and after deleting. Eight backspaces empty
    // the directory field but leave c:\co in the backup field.
    const Keys cases[] = {{k::ESC}, typed("\\x") + Keys{k::BACKSPACE, k::ESC}, times(k::BACKSPACE, 8) + Keys{k::ESC}};
    for (const Variant* v : {&directory, &backup}) {
        for (const Keys& keys : cases) {
            SCOPED_TRACE(v->name);
            test_support::fresh_screen();
            std::strcpy(v->stored, "c:\\kept");
            WindowPtr window = open_field_window(*v);
            for (uint16_t key : keys) push_key(key);
            // Starts as something other than -1, so the result checked must come from the call.
            int16_t result = 0;
            ASSERT_FALSE(runs_out_of_keys([&] { result = v->enter(window.get()); }));
            EXPECT_EQ(result, -1);
            EXPECT_STREQ(v->stored, "c:\\kept");
        }
    }
    EXPECT_TRUE(commands().empty());
}

TEST_F(PathEntry, NullWindowGivesEscape)
{
    // No key is pushed, so a field that tried to read one would end in a ProgramExit instead of
    // returning -1.
    EXPECT_EQ(enter_install_dir(nullptr), -1);
    EXPECT_EQ(enter_backup_name(nullptr), -1);
}

TEST_F(PathEntry, InvalidPathShowsTheErrorWindow)
{
    for (const Variant* v : {&directory, &backup}) {
        SCOPED_TRACE(v->name);
        test_support::fresh_screen();
        std::strcpy(v->stored, "c:\\kept");
        WindowPtr window = open_field_window(*v);
        // Two backslashes and an x go behind the default, giving c:\qbmem\\x with an empty name in
        // the middle. The keys end at Enter, which leaves the error window open.
        edit(*v, window.get(), typed("\\\\x") + Keys{k::ENTER});

        // 0xC9 and 0xBC are the upper left and lower right corners of a double frame, so these two
        // cells fix the window to columns 4 to 44 and rows 12 to 16.
        EXPECT_EQ(char_at(4, 12), 0xC9);
        EXPECT_EQ(char_at(44, 16), 0xBC);
        EXPECT_EQ(text_at(22, 12, 5), "ERROR");
        EXPECT_EQ(text_at(6, 14, 36), "The path you have chosen is invalid.");
        EXPECT_EQ(text_at(6, 15, 35), "    Hit any key to retry...        ");
        EXPECT_EQ(test_support::attr_at(6, 14), scheme_of(SCHEME_STATUS).normal);
        // A refused path must not reach the stored one, even before the user has answered the
        // error window.
        EXPECT_STREQ(v->stored, "c:\\kept");
    }
}

TEST_F(PathEntry, AfterARefusalTheDefaultComesBack)
{
    for (const Variant* v : {&directory, &backup}) {
        SCOPED_TRACE(v->name);
        test_support::fresh_screen();
        WindowPtr window = open_field_window(*v);
        // Running the field without keys gives the reference screen: the default text and the
        // cells around it as they look at the first read.
        edit(*v, window.get(), {});
        const std::vector<uint16_t> first_attempt = test_support::snapshot();

        // A refused path, any key in the error window, and the field starts over.
        edit(*v, window.get(), times(k::BACKSPACE, 20) + typed("x:\\nowhere") + Keys{k::ENTER, key_for('q')});
        // Covers the whole screen, so the closed error window may leave no trace outside the
        // field's row either.
        EXPECT_EQ(test_support::snapshot(), first_attempt);
        expect_field(*v, v->default_text, static_cast<int>(std::strlen(v->default_text)));
    }
}

// Without memory for the error window there is no message to wait on: the
// field starts over at once, and the default coming back is the sign.
TEST_F(PathEntry, RefusalWithoutMemoryForTheErrorWindowStartsOver)
{
    WindowPtr window = open_field_window(directory);
    edit(directory, window.get(), {});
    const std::vector<uint16_t> first_attempt = test_support::snapshot();
    // Set after the field window is open and the reference taken, so that the failure meets the
    // error window and not one of those steps.
    window_testing::fail_allocation(1);
    // No key is pushed for an error window. If one were waiting, its cells would make the
    // comparison with the reference fail.
    edit(directory, window.get(), typed("\\\\x") + Keys{k::ENTER});
    EXPECT_EQ(test_support::snapshot(), first_attempt);
    expect_field(directory, "c:\\qbmem", 8);
}

TEST_F(PathEntry, RetryAfterARefusalAndAccept)
{
    for (const Variant* v : {&directory, &backup}) {
        SCOPED_TRACE(v->name);
        test_support::fresh_screen();
        WindowPtr window = open_field_window(*v);
        // F1 answers the error window and is used up there; the last Enter then finds the default
        // in the field again.
        for (uint16_t key : typed("\\\\x") + Keys{k::ENTER, k::function_key(1), k::ENTER}) push_key(key);
        int16_t result = -1;
        ASSERT_FALSE(runs_out_of_keys([&] { result = v->enter(window.get()); }));
        EXPECT_NE(result, -1);
        EXPECT_STREQ(v->stored, v->default_text);
    }
}

TEST_F(PathEntry, EachCallStartsFromTheDefaultNotTheStoredPath)
{
    WindowPtr window = open_field_window(directory);
    for (uint16_t key : times(k::BACKSPACE, 8) + typed("c:\\other") + Keys{k::ENTER}) push_key(key);
    ASSERT_FALSE(runs_out_of_keys([&] { enter_install_dir(window.get()); }));
    // Makes sure the stored path really differs from the default, without which the next check
    // would prove nothing.
    ASSERT_STREQ(install_dir, "c:\\other");
    edit(directory, window.get(), {});
    expect_field(directory, "c:\\qbmem", 8);
}

// From here on the interpreter runs the lines, behind the recorder.
TEST_F(PathEntry, MissingDirectoryIsMadeWithMkdir)
{
    WindowPtr window = open_field_window(directory);
    push_key(k::ENTER);
    ASSERT_FALSE(runs_out_of_keys([&] { enter_install_dir(window.get()); }));
    EXPECT_EQ(commands(), std::vector<std::string>{"mkdir c:\\qbmem"});
    // Looked up case-blind because the line says qbmem while the name on the host may be in
    // capitals.
    const std::optional<fs::path> made = find_case_blind(drive_c_, "qbmem");
    ASSERT_TRUE(made);
    EXPECT_TRUE(fs::is_directory(*made));
}

// An MD that answers 0 and made nothing must not be told as a directory made.
TEST_F(PathEntry, MkdirThatMadeNothingIsMarkedInTheJournal)
{
    // The first case runs MD for real and is the baseline; in the second the interpreter reports
    // success without making the directory.
    const struct {
        const char* pretended; // a line the interpreter answers with 0 but does not carry out
        bool found_whole;
    } cases[] = {{nullptr, true}, {"mkdir", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pretended ? c.pretended : "none");
        // With the directory already there the field would run no MD and the journal would lack
        // its second entry.
        fs::remove_all(drive_c_ / "QBMEM");
        // The entries are checked by position and number, so those of the previous case have to
        // go.
        dos::clear_journal();
        if (c.pretended) setenv("QB734_TEST_PRETEND_LINE", c.pretended, 1);
        WindowPtr window = open_field_window(directory);
        push_key(k::ENTER);
        ASSERT_FALSE(runs_out_of_keys([&] { enter_install_dir(window.get()); }));
        // Unset before the checks, so the pretence does not reach later tests through the shared
        // environment.
        unsetenv("QB734_TEST_PRETEND_LINE");
        ASSERT_EQ(dos::journal().size(), 2u) << "the installation's start, then its MD";
        EXPECT_EQ(dos::journal()[0].kind, dos::JournalEntry::Kind::installation);
        EXPECT_EQ(dos::journal()[1].text, "mkdir c:\\qbmem");
        // The entry follows what is found on the drive and not the interpreter's answer, which is
        // 0 in both cases.
        EXPECT_EQ(dos::journal()[1].found_whole, c.found_whole);
        EXPECT_EQ(find_case_blind(drive_c_, "qbmem").has_value(), c.found_whole);
    }
}

TEST_F(PathEntry, ExistingDirectoryRunsNoCommand)
{
    // Made in capitals while the field holds c:\qbmem, so the existing directory has to be
    // recognised regardless of case.
    fs::create_directory(drive_c_ / "QBMEM");
    WindowPtr window = open_field_window(directory);
    push_key(k::ENTER);
    ASSERT_FALSE(runs_out_of_keys([&] { enter_install_dir(window.get()); }));
    EXPECT_TRUE(commands().empty());
}

TEST_F(PathEntry, BackupNameRunsNoCommand)
{
    WindowPtr window = open_field_window(backup);
    push_key(k::ENTER);
    ASSERT_FALSE(runs_out_of_keys([&] { enter_backup_name(window.get()); }));
    // The name is stored without touching the drive.
    EXPECT_TRUE(commands().empty());
}

TEST_F(PathEntry, FullFieldReachesMkdirWhole)
{
    // 8 + 47 + 1 = 56 characters, the most the field takes. The b at the end would be the first to
    // go if the buffer or the command line were one short.
    const std::string path = "c:\\qbmem" + a47 + "b";
    WindowPtr window = open_field_window(directory);
    for (uint16_t key : fill_directory + Keys{k::ENTER}) push_key(key);
    ASSERT_FALSE(runs_out_of_keys([&] { enter_install_dir(window.get()); }));
    EXPECT_EQ(std::string(install_dir), path);
    EXPECT_EQ(commands(), std::vector<std::string>{"mkdir " + path});
}

// What a person might type to reach out of drive C or into a host shell:
// the line goes to the interpreter as typed, and nothing appears outside C.
TEST_F(PathEntry, HostilePathsStayOnDriveC)
{
    // The shell texts use ${IFS} where a blank would stand, because the field does not accept a
    // typed space.
    const char* const paths[] = {
        "c:\\..\\..\\x",
        "c:\\..\\..\\..\\..\\..\\tmp\\pwned",
        "c:\\$(touch${IFS}pwned)",
        "c:\\`touch${IFS}pwned`",
        "c:\\a;touch;pwned",
        "c:\\a&&touch&&pwned",
        "c:\\\"a\"/../../pwned",
        "c:\\a/../../../pwned",
    };
    // Taken once before the loop; each path is then compared with this same state.
    const std::set<std::string> outside_before = paths_outside_drive_c();
    // The temporary root lies in /tmp, which the first paths aim at.
    const char* const bait[] = {"x", "X", "pwned", "PWNED"};
    // Looks beside the temporary root, which paths_outside_drive_c does not cover. Both cases of
    // each name are tried, since DOS names may be stored in capitals.
    auto bait_present = [&] {
        std::vector<bool> present;
        for (const char* name : bait) present.push_back(fs::exists(root_.parent_path() / name));
        return present;
    };
    // Compared as before and after, so a file of that name already lying there does not fail the
    // test.
    const std::vector<bool> bait_before = bait_present();
    // One window serves the whole loop, because each call starts again from the default and the 8
    // backspaces fit every time.
    WindowPtr window = open_field_window(directory);
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        clear_commands();
        for (uint16_t key : times(k::BACKSPACE, 8) + typed(path) + Keys{k::ENTER}) push_key(key);
        ASSERT_FALSE(runs_out_of_keys([&] { enter_install_dir(window.get()); }));
        EXPECT_EQ(commands(), std::vector<std::string>{std::string("mkdir ") + path});
        EXPECT_EQ(paths_outside_drive_c(), outside_before);
        EXPECT_EQ(bait_present(), bait_before);
    }
}

// Has the same name as a struct in the sequence tests; both are in unnamed namespaces, so they do
// not clash.
struct DestinationCase {
    const char* typed;
    const char* stored;
    std::vector<std::string> commands;
};

// A trailing backslash goes once, as soon as the field is accepted, so that
// MD and every later step name the same directory; the root keeps its own.
TEST_F(PathEntry, AcceptedDirectoryLosesATrailingBackslash)
{
    mount_drive('D');
    // A root must keep its backslash: in DOS c: alone means the current directory of the drive.
    // Roots exist already and run no MD. The letters stay as typed, in capitals or not.
    const DestinationCase cases[] = {
        {"c:\\qbmem\\", "c:\\qbmem", {"mkdir c:\\qbmem"}},
        {"C:\\DRIVERS\\EMS\\", "C:\\DRIVERS\\EMS", {"mkdir C:\\DRIVERS\\EMS"}},
        {"c:\\qbmem", "c:\\qbmem", {"mkdir c:\\qbmem"}},
        {"c:\\", "c:\\", {}},
        {"d:\\", "d:\\", {}},
    };
    WindowPtr window = open_field_window(directory);
    for (const DestinationCase& c : cases) {
        SCOPED_TRACE(c.typed);
        // The first and third cases both expect an MD for c:\qbmem, which runs only while the
        // directory is missing.
        fs::remove_all(drive_c_ / "QBMEM");
        clear_commands();
        for (uint16_t key : times(k::BACKSPACE, 8) + typed(c.typed) + Keys{k::ENTER}) push_key(key);
        ASSERT_FALSE(runs_out_of_keys([&] { enter_install_dir(window.get()); }));
        EXPECT_STREQ(install_dir, c.stored);
        EXPECT_EQ(commands(), c.commands);
    }
}

// The program's own files in the root of C: are no directory to install
// into: refused as an invalid path, with no MD run.
TEST_F(PathEntry, DestinationRefusesTheProgramsOwnFiles)
{
    // The match is on the full name in the root: capitals and a trailing backslash change nothing,
    // while the same name inside c:\qbmem, or qb8@z without its extension, is accepted.
    const struct {
        const char* typed;
        bool refused;
    } cases[] = {
        {"c:\\qb4rvx.8@z", true}, {"c:\\QB8@Z.M5Q\\", true}, {"c:\\qb8@z.m3q", true},
        {"c:\\config.sys", true}, {"c:\\qbmem\\qb8@z.m5q", false}, {"c:\\qb8@z", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        test_support::fresh_screen();
        WindowPtr window = open_field_window(directory);
        clear_commands();
        // Set anew for every case, since an accepted path overwrites it.
        std::strcpy(install_dir, "c:\\kept");
        for (uint16_t key : times(k::BACKSPACE, 8) + typed(c.typed) + Keys{k::ENTER}) push_key(key);
        // True means that the keys ran out, here in the error window; an accepted path returns.
        const bool waiting = runs_out_of_keys([&] { enter_install_dir(window.get()); });
        EXPECT_EQ(waiting, c.refused);
        if (c.refused) {
            EXPECT_EQ(text_at(6, 14, 36), "The path you have chosen is invalid.");
            EXPECT_STREQ(install_dir, "c:\\kept");
            EXPECT_TRUE(commands().empty());
        }
    }
}

// The third member has a default, so the rows with two values are judged against c:\qbmem as
// destination.
struct BackupNameCase {
    const char* typed;
    bool refused;
    const char* destination = "c:\\qbmem"; // install_dir, already accepted
};

// CONFIG.SYS itself, the program's own files on C: and the driver files in
// the destination (copied after the backup, over it) are no backup names,
// however DOS would be told them: any case, "." and "..", names cut to 8.3.
// A name DOS finds no path for is no file to protect.
TEST_F(PathEntry, BackupNameRefusesTheProgramsOwnFiles)
{
    // Drive D is needed for names that are allowed only because they lie on another drive, and for
    // a destination there.
    mount_drive('D');
    // Names are compared after resolving and cutting: c:\a\b\..\..\qb4rvx.8@z comes down to the
    // root, although this test makes neither folder, and qdisk.sysx loses its fourth extension
    // letter and becomes QDISK.SYS. The driver names depend on the destination: c:\qmm.sys is free
    // while it is c:\qbmem and refused when it is c:\.
    const BackupNameCase cases[] = {
        {"c:\\qb4rvx.8@z", true},
        {"c:\\qb8@z.m3q", true},
        {"C:\\QB8@Z.M5Q", true},
        {"c:\\config.sys", true},
        {"C:\\Config.Sys", true},
        {"c:\\.\\config.sys", true},
        {"c:\\qbmem\\..\\config.sys", true},
        {"c:\\a\\b\\..\\..\\qb4rvx.8@z", true},
        {"c:\\..\\config.sys", false}, // no folder above the root: names no file at all
        {"c:\\config.sysx", true},       // cut to CONFIG.SYS
        {"c:\\qb8@z.m5qq", true},
        {"c:\\config.sys\\", true},      // a trailing backslash names the same file
        {"c:\\config.bak", false},
        {"c:\\config.sy", false},
        {"c:\\configur.sys", false},
        {"c:\\qbmem\\config.sys", false}, // another directory
        {"c:\\qbmem\\..\\qbmem\\config.sys", false},
        {"d:\\config.sys", false},        // another drive
        {"d:\\qb4rvx.8@z", false},
        {"c:\\qb4rvx.8@", false},
        {"c:\\qbmem\\qmm.sys", true},
        {"C:\\QBMEM\\.\\QSPOOL.EXE", true},
        {"c:\\qbmem\\qdisk.sysx", true},
        {"c:\\x\\..\\qbmem\\qmml.sys", true},
        {"c:\\qbmem\\qmm.bak", false},
        {"c:\\qmm.sys", false},                     // not the destination
        {"c:\\qmm.sys", true, "c:\\"},              // the root as destination
        {"d:\\drv\\qmml.sys", true, "d:\\drv"},
        {"c:\\drv\\qmml.sys", false, "d:\\drv"},
    };
    for (const BackupNameCase& c : cases) {
        SCOPED_TRACE(c.typed);
        test_support::fresh_screen();
        WindowPtr window = open_field_window(backup);
        std::strcpy(backup_name, "c:\\kept");
        // Written directly instead of going through the directory field, and before the call,
        // because the refusal of driver names reads the destination from here.
        std::strcpy(install_dir, c.destination);
        // Thirteen backspaces clear c:\config.bak, so what is typed is the whole name.
        for (uint16_t key : times(k::BACKSPACE, 13) + typed(c.typed) + Keys{k::ENTER}) push_key(key);
        int16_t result = -1;
        const bool waiting = runs_out_of_keys([&] { result = enter_backup_name(window.get()); });
        if (c.refused) {
            ASSERT_TRUE(waiting) << "the refusal waits for a key";
            EXPECT_EQ(text_at(6, 14, 36), "The path you have chosen is invalid.");
            // The earlier name survives the refusal, as it does in the directory field.
            EXPECT_STREQ(backup_name, "c:\\kept");
        } else {
            ASSERT_FALSE(waiting);
            EXPECT_EQ(result, 0);
            // Stored as typed: resolving ".." and cutting to 8.3 serve the comparison and do not
            // change the name kept.
            EXPECT_STREQ(backup_name, c.typed);
        }
    }
    // Covers the whole table: neither accepted nor refused names led to a command.
    EXPECT_TRUE(commands().empty());
}

} // namespace
} // namespace install_test
