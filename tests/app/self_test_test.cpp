/*
 * Runs the program's check of the command interpreter against temporary drives, with a working
 * interpreter, a broken one, no drive C: and awkward leftovers at the target name. Each run is
 * judged by three things: whether the error window appeared, whether the program ended or went on,
 * and what remains on the drive. A failing run waits for a key at its window, so the test must
 * queue one before starting it.
 */
#include "app/app.hpp"

#include "screen/text_screen.hpp"
#include "support/screen_cells.hpp"
#include "support/temp_drives.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

class SelfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh_screen();
        window_explode = 0;
        watch_for_error_window();
    }
    // Recognises the error window by its top left corner at column 9, row 10. The window may be
    // closed again before the test can look, so the flag latches during presentation. Calling this
    // again clears the flag, which loops with several runs in one test rely on.
    void watch_for_error_window()
    {
        error_shown_ = false;
        pc::set_present_observer([this] {
            if (char_at(9, 10) == 0xC9) error_shown_ = true;
        });
    }
    void TearDown() override
    {
        pc::set_present_observer(nullptr);
        window_explode = 0xFFFF;
    }

    // Runs the test; the exit status when it ended the program, -1 when it returned.
    int run_self_test()
    {
        // The program's exit arrives here as an exception, so a test can check the status and
        // carry on.
        try {
            test_command_interpreter();
        } catch (const pc::ProgramExit& exit) {
            return exit.status;
        }
        return -1;
    }

    // Looks at the top level of drive C: only, for names beginning with the prefix in all upper or
    // all lower case.
    bool temporary_files_left() const
    {
        for (const auto& entry : fs::directory_iterator(drives_.drive_c())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("QB8@Z", 0) == 0 || name.rfind("qb8@z", 0) == 0) return true;
        }
        return false;
    }

    TempDrives drives_;
    bool error_shown_ = false;
};

} // namespace

TEST_F(SelfTest, WorkingInterpreterPassesWithoutAWord)
{
    EXPECT_EQ(run_self_test(), -1);
    EXPECT_FALSE(error_shown_);
    EXPECT_FALSE(temporary_files_left());
    EXPECT_EQ(keyboard().keys_left(), 0u);
}

TEST_F(SelfTest, FailureThenEscapeEndsTheProgramWithABlankScreen)
{
    // COMSPEC names a file in a folder that does not exist and PATH holds only the drives' root,
    // so neither leads to an interpreter.
    setenv("COMSPEC", (drives_.root() / "missing" / "command.com").c_str(), 1);
    setenv("PATH", drives_.root().c_str(), 1);
    keyboard().push_key(pc::keys::ESC);
    EXPECT_EQ(run_self_test(), 0);
    EXPECT_TRUE(error_shown_);
    for (uint16_t c : snapshot()) ASSERT_EQ(c, 0x0720); // video mode 2
    EXPECT_FALSE(temporary_files_left());
}

TEST_F(SelfTest, FailureThenAnyOtherKeyGoesOn)
{
    // Escape is told by its character 1Bh, not its scan code: 1A1Bh ends the program with status
    // 0, while Enter and Space return normally.
    for (uint16_t key : {pc::keys::ENTER, uint16_t{0x3920}, uint16_t{0x1A1B} /* Ctrl+[ is Escape too */}) {
        fresh_screen();
        watch_for_error_window();
        dos::set_drive('C', ""); // no drive C: nothing can be created or copied
        keyboard().push_key(key);
        const int status = run_self_test();
        EXPECT_TRUE(error_shown_);
        if (key == 0x1A1B) {
            EXPECT_EQ(status, 0);
        } else {
            EXPECT_EQ(status, -1);
            // The window is closed again (the interpreter's own words may stand above it).
            for (int row = 10; row <= 18; ++row)
                for (int column = 9; column <= 70; ++column) ASSERT_EQ(cell(column, row), 0x0720);
        }
    }
}

TEST_F(SelfTest, ErrorWindowWordsAndPlace)
{
    dos::set_drive('C', "");
    std::vector<uint16_t> shown;
    // Replaces the fixture's observer, since this test needs the window's cells and not just the
    // fact that it appeared. They must be copied now, because the key closes the window before
    // run_self_test returns.
    pc::set_present_observer([&] { shown = snapshot(); });
    keyboard().push_key(pc::keys::ENTER);
    run_self_test();
    ASSERT_FALSE(shown.empty());
    auto text = [&](int column, int row, int length) {
        std::string t;
        for (int i = 0; i < length; ++i) t += static_cast<char>(shown[row * 80 + column + i] & 0xFF);
        return t;
    };
    EXPECT_EQ(text(34, 10, 11), " DOS ERROR ");
    EXPECT_EQ(text(11, 12, 56), "Preliminary tests show that DOS is not working properly.");
    EXPECT_EQ(text(11, 16, 4), "DOS.");
    EXPECT_EQ(shown[12 * 80 + 11] >> 8, 0x1F);
}

TEST_F(SelfTest, LeftoverTargetNoLongerPassesABrokenInterpreter)
{
    // The file the copy should produce exists beforehand. If its presence alone counted as
    // success, the broken interpreter would pass; the run must fail and still clear the file away.
    scratch::write_file(drives_.drive_c() / "QB8@Z.M5Q", " ");
    setenv("COMSPEC", (drives_.root() / "missing").c_str(), 1);
    setenv("PATH", drives_.root().c_str(), 1);
    keyboard().push_key(pc::keys::ENTER);
    EXPECT_EQ(run_self_test(), -1);
    EXPECT_TRUE(error_shown_);
    EXPECT_FALSE(temporary_files_left());
}

// Whatever stands at the target's name: a link or FIFO goes, and the test
// passes; a folder or a read-only file stays as it was, the copy is not
// run (nothing lands inside the folder) and the test says so.
TEST_F(SelfTest, WhatStandsAtTheTargetNameIsRemovedOrMakesTheTestFail)
{
    const fs::path target = drives_.drive_c() / "QB8@Z.M5Q";
    // arrange puts one obstacle at the target name, and passes says whether the self-test should
    // overcome it. The lambdas capture nothing, so they convert to plain function pointers.
    const struct {
        const char* name;
        void (*arrange)(const fs::path& target, const fs::path& drive_c);
        bool passes;
    } cases[] = {
        {"a symlink to CONFIG.SYS", [](const fs::path& at, const fs::path& c) {
             scratch::write_file(c / "CONFIG.SYS", "files=20\r\n");
             fs::create_symlink("CONFIG.SYS", at);
         }, true},
        {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }, true},
        {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, false},
        {"a read-only file", [](const fs::path& at, const fs::path&) {
             scratch::write_file(at, "old");
             fs::permissions(at, fs::perms::owner_read);
         }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_screen();
        watch_for_error_window();
        // The failing cases leave their folder or read-only file in place, so the drive is emptied
        // before the next one. Owner rights are added first so that the removal is not refused.
        for (const auto& entry : fs::directory_iterator(drives_.drive_c())) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
            fs::remove_all(entry.path());
        }
        c.arrange(target, drives_.drive_c());
        // A passing run opens no window and would leave the key unread.
        if (!c.passes) keyboard().push_key(pc::keys::ENTER);
        EXPECT_EQ(run_self_test(), -1);
        EXPECT_EQ(error_shown_, !c.passes);
        if (!c.passes) {
            EXPECT_EQ(keyboard().keys_left(), 0u);
            EXPECT_TRUE(fs::exists(target));
            if (fs::is_directory(target)) {
                EXPECT_TRUE(fs::is_empty(target)) << "nothing was copied into the folder";
            } else {
                EXPECT_EQ(scratch::read_file(target), "old");
            }
        } else {
            // symlink_status looks at the link itself; following it would report a dangling link
            // as gone.
            EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "gone, as the program's own file";
        }
        // Only the symlink case creates CONFIG.SYS. Its unchanged text shows that nothing was
        // written through the link.
        if (fs::exists(drives_.drive_c() / "CONFIG.SYS")) {
            EXPECT_EQ(scratch::read_file(drives_.drive_c() / "CONFIG.SYS"), "files=20\r\n");
        }
    }
}
