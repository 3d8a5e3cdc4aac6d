/*
 * Checks the dialogs that back up CONFIG.SYS by queueing keys, calling backup_config_sys and
 * comparing its result, the command lines that ran, the files on drive C and the screen. Whether
 * windows open at all depends on the files: only an existing CONFIG.BAK brings up the question,
 * then the reminder, then the field for a new name. runs_out_of_keys tells a call that returned
 * from one still waiting in a window, so the tests use it both to prove that nothing was asked and
 * to look at a window while it is open. The result is 1 to go on, -1 for Escape and BACKUP_FAILED
 * for a copy that did not arrive.
 */
#include "install_fixture.hpp"

#include "install/install.hpp"
#include "pc/key_words.hpp"
#include "screen/windows.hpp"

#include <string>
#include <vector>

namespace install_test {
namespace {

using test_support::attr_at;
using test_support::char_at;
using test_support::text_at;
namespace k = pc::keys;

// This text differs from the earlier backup's, so reading CONFIG.BAK afterwards shows whether the
// copy replaced it.
const std::string OLD_CONFIG = "files=20\r\nbuffers=30\r\n";
const std::string EARLIER_BACKUP = "an earlier backup\r\n";
const char* const COPY_TO_BAK = "copy c:\\config.sys c:\\config.bak";

void expect_text(int column, int row, const std::string& text)
{
    // Reads exactly as many cells as the text is long; what follows on the row is not checked.
    EXPECT_EQ(text_at(column, row, static_cast<int>(text.size())), text) << "at " << column << ", " << row;
}

// Names the two files on the fixture's drive C and puts both in place, the state in which the
// dialogs open.
class BackupDialogs : public InstallFixture {
protected:
    fs::path config_sys() const { return drive_c_ / "CONFIG.SYS"; }
    fs::path config_bak() const { return drive_c_ / "CONFIG.BAK"; }

    void both_files_present() const
    {
        write_file(config_sys(), OLD_CONFIG);
        write_file(config_bak(), EARLIER_BACKUP);
    }
};

TEST_F(BackupDialogs, FirstBackupIsSilentAndNothingToBackUpAsksNothing)
{
    // No key is pushed: a window waiting for an answer would run out of keys.
    int16_t result = 0;
    ASSERT_FALSE(runs_out_of_keys([&] { result = backup_config_sys(); })) << "no CONFIG.SYS: no window";
    // 1 means that the installation may go on, which also holds when there was nothing to copy.
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(commands().empty());
    EXPECT_FALSE(fs::exists(config_bak()));

    // CONFIG.SYS now exists and CONFIG.BAK still does not, so the copy is made without a question.
    write_file(config_sys(), OLD_CONFIG);
    result = 0;
    ASSERT_FALSE(runs_out_of_keys([&] { result = backup_config_sys(); })) << "no backup yet: no window";
    EXPECT_EQ(result, 1);
    EXPECT_EQ(commands(), std::vector<std::string>{COPY_TO_BAK});
    EXPECT_EQ(read_file(config_bak()), OLD_CONFIG);
}

// One run through the dialogs: the keys that answer them and the state they must lead to.
struct DialogPath {
    const char* name;
    // The exact number of keys the dialogs read: one too few fails as running out, one too many is
    // found left in the queue.
    std::vector<uint16_t> keys;
    int16_t result;
    // Empty when no copy may run, whether declined or escaped.
    std::vector<std::string> commands;
    // OLD_CONFIG only where the copy went to CONFIG.BAK; a new name must leave the earlier backup
    // alone.
    std::string bak_afterwards;
};

TEST_F(BackupDialogs, EveryWayThroughTheThreeWindows)
{
    std::vector<uint16_t> new_name = {key_for('y'), key_for('n')};
    // The field opens holding c:\config.bak, which is 13 characters, so 13 backspaces empty it
    // before the new name is typed.
    for (int i = 0; i < 13; ++i) new_name.push_back(k::BACKSPACE);
    for (char ch : std::string("c:\\saved.old")) new_name.push_back(key_for(ch));
    new_name.push_back(k::ENTER);

    // Ignored keys are followed by one that does answer, since the window goes on waiting. The Alt
    // keys have 0 in their low byte, where the character would be, so neither counts as y or n and
    // the Escape behind them gives the -1.
    const DialogPath cases[] = {
        {"n: no backup", {key_for('n')}, 1, {}, EARLIER_BACKUP},
        {"N: no backup", {key_for('N')}, 1, {}, EARLIER_BACKUP},
        {"y y: the earlier backup is overwritten", {key_for('y'), key_for('y')}, 1, {COPY_TO_BAK}, OLD_CONFIG},
        {"Y Y", {key_for('Y'), key_for('Y')}, 1, {COPY_TO_BAK}, OLD_CONFIG},
        {"y n Enter: the default name after all", {key_for('y'), key_for('n'), k::ENTER}, 1, {COPY_TO_BAK},
         OLD_CONFIG},
        {"y n, a new name", new_name, 1, {"copy c:\\config.sys c:\\saved.old"}, EARLIER_BACKUP},
        {"Escape in the question", {k::ESC}, -1, {}, EARLIER_BACKUP},
        {"Escape in the reminder", {key_for('y'), k::ESC}, -1, {}, EARLIER_BACKUP},
        {"Escape in the new name field", {key_for('y'), key_for('n'), k::ESC}, -1, {}, EARLIER_BACKUP},
        {"Enter and other keys are ignored in the question",
         {k::ENTER, key_for('q'), k::function_key(1), k::SPACE, key_for('n')}, 1, {}, EARLIER_BACKUP},
        {"Enter and other keys are ignored in the reminder",
         {key_for('y'), k::ENTER, key_for('x'), k::DOWN, key_for('y')}, 1, {COPY_TO_BAK}, OLD_CONFIG},
        {"Alt+Y and Alt+N carry no character", {0x1500, 0x3100, k::ESC}, -1, {}, EARLIER_BACKUP},
    };
    for (const DialogPath& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::fresh_screen();
        hide_cursor(); // as the installation leaves it, so the interpreter prints below the screen
        // Earlier cases may have overwritten CONFIG.BAK, so both files are written anew for each
        // case.
        both_files_present();
        fs::remove(drive_c_ / "SAVED.OLD");
        clear_commands();
        // Taken before the call, so that the comparison at the end finds any window or shadow left
        // behind.
        const std::vector<uint16_t> before = test_support::snapshot();
        for (uint16_t key : c.keys) push_key(key);

        int16_t result = 0;
        ASSERT_FALSE(runs_out_of_keys([&] { result = backup_config_sys(); }));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(test_support::keyboard().keys_left(), 0u) << "the answer is the last key read";
        EXPECT_EQ(commands(), c.commands);
        EXPECT_EQ(read_file(config_bak()), c.bak_afterwards);
        EXPECT_EQ(read_file(config_sys()), OLD_CONFIG);
        EXPECT_EQ(test_support::snapshot(), before) << "every window is closed";
    }
}

TEST_F(BackupDialogs, NewNameIsCopiedUnderThatName)
{
    both_files_present();
    push_key(key_for('y'));
    push_key(key_for('n'));
    push_repeated(k::BACKSPACE, 13);
    push_text("c:\\saved.old");
    push_key(k::ENTER);
    ASSERT_EQ(backup_config_sys(), 1);
    // backup_name keeps the name as it was typed, in small letters, whatever case the file has on
    // the drive.
    EXPECT_STREQ(backup_name, "c:\\saved.old");
    const std::optional<fs::path> saved = find_case_blind(drive_c_, "saved.old");
    ASSERT_TRUE(saved);
    EXPECT_EQ(read_file(*saved), OLD_CONFIG);
    EXPECT_EQ(read_file(config_bak()), EARLIER_BACKUP);
}

// Stops the dialogs at each window in turn by letting the keys run out, and reads the screen while
// they are open. Each window lies two columns right of and two rows below the one before: corners
// at 10,12, then 12,14, then 14,16.
TEST_F(BackupDialogs, WindowsCascadeWithTheirTexts)
{
    both_files_present();
    const uint8_t dialog = scheme_of(SCHEME_DIALOG).normal;

    ASSERT_TRUE(runs_out_of_keys([] { backup_config_sys(); }));
    // C9h is the top left corner of a double frame. The title stands in this row, and the text
    // begins one column in and two rows down.
    EXPECT_EQ(char_at(10, 12), 0xC9);
    expect_text(25, 12, "BACKUP");
    expect_text(11, 14, " Do you wish to back up your old ");
    expect_text(11, 15, " C:\\CONFIG.SYS file? (y/n/ESC)");
    EXPECT_EQ(attr_at(11, 14), dialog);

    // The call before was cut short with its window open, so the screen is cleared and the dialog
    // answered again from the start.
    test_support::fresh_screen();
    push_key(key_for('y'));
    ASSERT_TRUE(runs_out_of_keys([] { backup_config_sys(); }));
    EXPECT_EQ(char_at(10, 12), 0xC9) << "the question stays open beneath";
    EXPECT_EQ(char_at(12, 14), 0xC9);
    expect_text(32, 14, "REMINDER");
    expect_text(13, 16, " Your old C:\\CONFIG.SYS will be copied to ");
    expect_text(13, 17, " C:\\CONFIG.BAK.  Is this ok? (y/n/ESC) ");

    test_support::fresh_screen();
    push_key(key_for('y'));
    push_key(key_for('n'));
    ASSERT_TRUE(runs_out_of_keys([] { backup_config_sys(); }));
    EXPECT_EQ(char_at(10, 12), 0xC9);
    EXPECT_EQ(char_at(12, 14), 0xC9);
    EXPECT_EQ(char_at(14, 16), 0xC9);
    expect_text(29, 16, "CHANGE BACKUP NAME");
    expect_text(15, 18, ">c:\\config.bak");
    EXPECT_TRUE(commands().empty());
}

// The interpreter prints at the cursor. After y y the windows are gone when
// the copy runs, so its output stays; after a chosen name the windows are
// still open, and closing them covers what it printed inside them.
TEST_F(BackupDialogs, CopyRunsAfterClosingForTheDefaultAndBeforeForANewName)
{
    both_files_present();
    set_cursor(14, 20, 0); // inside the windows' area, and what closing restores
    const std::vector<uint16_t> before = test_support::snapshot();
    push_key(key_for('y'));
    push_key(key_for('y'));
    ASSERT_EQ(backup_config_sys(), 1);
    EXPECT_NE(test_support::snapshot(), before) << "the copy's message shows over the bare screen";

    test_support::fresh_screen();
    set_cursor(14, 20, 0);
    // Taken after the cursor is set, so the only things that can differ later are windows and the
    // copy's message.
    const std::vector<uint16_t> fresh = test_support::snapshot();
    push_key(key_for('y'));
    push_key(key_for('n'));
    push_key(k::ENTER);
    ASSERT_EQ(backup_config_sys(), 1);
    EXPECT_EQ(commands().back(), COPY_TO_BAK);
    EXPECT_EQ(test_support::snapshot(), fresh) << "the copy's message lands inside the open windows";
}

struct UnmadeBackupCase {
    const char* name;
    bool earlier_backup;
    std::vector<uint16_t> keys;
    // Runs the copy through /bin/false, which writes no file and prints nothing.
    bool interpreter_does_nothing;
};

// A backup that was asked for counts only when it holds every byte of
// CONFIG.SYS: a copy that failed, also over an earlier backup that is still
// there, stops the installation, with every window closed.
TEST_F(BackupDialogs, BackupThatDidNotArriveStopsTheInstallation)
{
    const auto new_name = [](std::string_view name) {
        std::vector<uint16_t> keys = {key_for('y'), key_for('n')};
        for (int i = 0; i < 13; ++i) keys.push_back(k::BACKSPACE);
        for (char ch : name) keys.push_back(key_for(ch));
        keys.push_back(k::ENTER);
        return keys;
    };

    // The last two cases use the working interpreter and fail because of the path, so CONFIG.BAK
    // must stay untouched although it is not the target.
    const UnmadeBackupCase cases[] = {
        {"the first backup, made without a question", false, {}, true},
        {"y y over the earlier backup", true, {key_for('y'), key_for('y')}, true},
        {"y n Enter: the default name", true, {key_for('y'), key_for('n'), k::ENTER}, true},
        {"a new name in a folder that is not there", true, new_name("c:\\nodir\\x.bak"), false},
        {"a new name above the root, which DOS finds no path to", true, new_name("c:\\..\\config.sys"), false},
    };
    for (const UnmadeBackupCase& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::fresh_screen();
        hide_cursor();
        write_file(config_sys(), OLD_CONFIG);
        fs::remove(config_bak());
        if (c.earlier_backup) write_file(config_bak(), EARLIER_BACKUP);
        if (c.interpreter_does_nothing) setenv("COMSPEC", "/bin/false", 1);
        const std::vector<uint16_t> before = test_support::snapshot();
        for (uint16_t key : c.keys) push_key(key);

        int16_t result = 0;
        ASSERT_FALSE(runs_out_of_keys([&] { result = backup_config_sys(); }));
        // The cases with a typed name need the recording interpreter again.
        setenv("COMSPEC", QB734_RECORDING_INTERPRETER, 1);
        EXPECT_EQ(result, BACKUP_FAILED);
        EXPECT_EQ(read_file(config_sys()), OLD_CONFIG);
        // A failed copy may neither create CONFIG.BAK nor remove the one that was there.
        EXPECT_EQ(fs::exists(config_bak()), c.earlier_backup);
        if (c.earlier_backup) {
            EXPECT_EQ(read_file(config_bak()), EARLIER_BACKUP);
        }
        // What a working interpreter prints about its failure may stay on the screen.
        for (const auto& [column, row] : {std::pair{10, 12}, std::pair{12, 14}, std::pair{14, 16}})
            EXPECT_NE(char_at(column, row), 0xC9) << "a window is left open at " << column << ", " << row;
        // Only an interpreter that prints nothing lets the whole screen be compared; otherwise the
        // window corners have to do.
        if (c.interpreter_does_nothing) {
            EXPECT_EQ(test_support::snapshot(), before) << "every window is closed";
        }
    }
}

struct WindowFailure {
    const char* name;
    // A window takes its record first and its save-under second, so the reminder's record is
    // number 3 and the new name field's save-under is number 6.
    int allocation; // counted over the dialog's windows, two per window
    std::vector<uint16_t> keys;
};

TEST_F(BackupDialogs, WindowThatCannotOpenCountsAsEscape)
{
    // The keys lead just as far as the window that fails: none for the question, y for the
    // reminder, y and n for the name field.
    const WindowFailure cases[] = {
        {"question record", 1, {}},
        {"question save-under", 2, {}},
        {"reminder record", 3, {key_for('y')}},
        {"new name save-under", 6, {key_for('y'), key_for('n')}},
    };
    for (const WindowFailure& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::fresh_screen();
        both_files_present();
        clear_commands();
        const std::vector<uint16_t> before = test_support::snapshot();
        for (uint16_t key : c.keys) push_key(key);
        window_testing::fail_allocation(c.allocation);
        int16_t result = 0;
        ASSERT_FALSE(runs_out_of_keys([&] { result = backup_config_sys(); }));
        // 0 switches the failure off again before the next case opens windows.
        window_testing::fail_allocation(0);
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(commands().empty());
        EXPECT_EQ(read_file(config_bak()), EARLIER_BACKUP);
        // Windows opened before the failing one must be closed too, two of them in the last case.
        EXPECT_EQ(test_support::snapshot(), before);
    }
}

} // namespace
} // namespace install_test
