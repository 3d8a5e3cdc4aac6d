/*
 * Plays queued keys into the main menu, the exit warning and one pass of the main loop, then
 * checks the screens shown and the choice left behind. Keys are pushed before the call, because
 * the code under test reads them before it returns; meanwhile a present observer copies what each
 * presented screen holds. A screen is 80 cells to a row, indexed by row * 80 + column, with the
 * attribute in the high byte and the character in the low one. Window, menu and install settings
 * are globals, so a test sets those it depends on first.
 */
#include "app/app.hpp"

#include "screen/text_screen.hpp"
#include "support/screen_cells.hpp"

#include <gtest/gtest.h>

using namespace test_support;

namespace {

class MainMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh_screen();
        window_explode = 0;
        // Attribute 0 is none of the colours expected of the menu (3Fh, 70h, 07h), so a cell it
        // fails to draw stands out.
        fill_cells_rect(0, 0, 79, 24, 0x00B0);
        // The rectangle includes the shadow: right 64 and bottom 21 put the frame at column 63 and
        // row 20, leaving columns 16 to 62 and rows 13 to 19 inside. The observer is set
        // afterwards, so shown_ starts with the menu's own first screen.
        menu_ = open_window(15, 12, 64, 21, scheme_of(SCHEME_MAIN), frame_styles[FRAME_SINGLE], " MAIN MENU ");
        // Every screen shown while the menu waits for a key.
        pc::set_present_observer([this] { shown_.push_back(snapshot()); });
    }
    void TearDown() override
    {
        // The observer captured this fixture's pointer and must not outlive it.
        pc::set_present_observer(nullptr);
        window_explode = 0xFFFF;
    }

    // The menu changes the local copy of choice, which is then returned. Only ENTER ends the menu,
    // so it must come last in keys; a key left over means the menu ended too early.
    int16_t run(std::initializer_list<uint16_t> keys, int16_t choice = 1)
    {
        push_keys(keys);
        run_main_menu(menu_.get(), &choice);
        EXPECT_EQ(keyboard().keys_left(), 0u);
        return choice;
    }

    // Finds the bar by its 70h attribute in the first inside column. Items 1 to 3 stand on rows 14
    // to 16; -1 means no bar, and a second bar fails the test.
    static int bar_row(const std::vector<uint16_t>& screen)
    {
        int found = -1;
        for (int row = 13; row <= 19; ++row) {
            if ((screen[row * 80 + 16] >> 8) == 0x70) {
                EXPECT_EQ(found, -1) << "two bars";
                found = row;
            }
        }
        return found;
    }

    WindowPtr menu_;
    std::vector<std::vector<uint16_t>> shown_;
};

} // namespace

TEST_F(MainMenu, OpensWithItemsHintAndBar)
{
    run({pc::keys::ENTER});
    const auto& screen = shown_.front();
    auto at = [&](int column, int row) { return screen[row * 80 + column]; };
    for (int row = 13; row <= 19; ++row)
        for (int column = 16; column <= 62; ++column)
            ASSERT_EQ(at(column, row) >> 8, row == 14 ? 0x70 : 0x3F) << column << "," << row;
    EXPECT_EQ(at(15, 14) >> 8, 0x3F);
    EXPECT_EQ(at(63, 14) >> 8, 0x3F);
    EXPECT_EQ(text_at(16, 14, 32), " Memory Configuration & Testing ");
    EXPECT_EQ(text_at(16, 15, 20), " Install EMS Driver ");
    EXPECT_EQ(text_at(16, 16, 6), " Exit ");
    EXPECT_EQ(text_at(21, 20, 36), "Press F1 for help, <ENTER> to choose");
    // The hint's 36 characters fill columns 21 to 56, so columns 20 and 57 must still be border.
    for (int column = 21; column <= 56; ++column) EXPECT_EQ(attr_at(column, 20), 0x3F);
    EXPECT_EQ(char_at(20, 20), 0xC4); // the bottom border around the hint
    EXPECT_EQ(char_at(57, 20), 0xC4);
    EXPECT_EQ(attr_at(30, 21), 0x07); // the shadow row below it
}

TEST_F(MainMenu, KeysMoveTheBarAndOnlyEnterChooses)
{
    struct Case {
        const char* name;
        std::initializer_list<uint16_t> keys;
        int16_t start;
        int16_t chosen;
    };
    // A key word has the scan code in its high byte and the character in its low one. 5032h is a
    // keypad 2 that moves down although its character is a digit, while 320Dh chooses by its
    // character 0Dh alone.
    const Case cases[] = {
        {"Enter on the first item", {pc::keys::ENTER}, 1, 1},
        {"Down twice", {pc::keys::DOWN, pc::keys::DOWN, pc::keys::ENTER}, 1, 3},
        {"Up on item 1 wraps to 3", {pc::keys::UP, pc::keys::ENTER}, 1, 3},
        {"Down on item 3 wraps to 1", {pc::keys::DOWN, pc::keys::ENTER}, 3, 1},
        {"keypad 2 and 8 move by their scan codes", {0x5032, 0x5032, 0x4838, pc::keys::ENTER}, 1, 2},
        {"Escape, Home, digits and letters do nothing", {pc::keys::ESC, pc::keys::HOME, 0x0231, 0x1E61, pc::keys::ENTER}, 2, 2},
        {"Ctrl+M chooses", {pc::keys::DOWN, 0x320D}, 1, 2},
        {"F1 on Exit shows nothing", {pc::keys::function_key(1), pc::keys::ENTER}, 3, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.keys, c.start), c.chosen) << c.name;
}

TEST_F(MainMenu, BarFollowsEveryKey)
{
    run({pc::keys::DOWN, pc::keys::DOWN, pc::keys::DOWN, pc::keys::UP, pc::keys::ENTER});
    std::vector<int> rows;
    for (const auto& screen : shown_) rows.push_back(bar_row(screen));
    // One screen precedes each of the five keys: the third DOWN wraps from row 16 to 14, and UP
    // wraps back to 16.
    EXPECT_EQ(rows, (std::vector<int>{14, 15, 16, 14, 16}));
}

TEST_F(MainMenu, HelpWindowsOpenOnF1AndAnyKeyClosesThem)
{
    // The first ENTER and the ESC only close a help window; the last ENTER chooses, with the bar
    // on item 2.
    EXPECT_EQ(run({pc::keys::function_key(1), pc::keys::ENTER, pc::keys::DOWN, pc::keys::function_key(1), pc::keys::ESC, pc::keys::ENTER}), 2);
    // Shown: menu, configuration help, menu, menu on item 2, installation help, menu.
    ASSERT_EQ(shown_.size(), 6u);
    const auto& configuration = shown_[1];
    EXPECT_EQ(configuration[4 * 80 + 5], 0x1FC9);
    EXPECT_EQ(configuration[6 * 80 + 7], 0x1F00 | 'T');
    EXPECT_EQ(configuration[14 * 80 + 7], 0x1F00 | 'p');
    const auto& installation = shown_[4];
    EXPECT_EQ(installation[11 * 80 + 5], 0x1FC9);
    EXPECT_EQ(installation[15 * 80 + 7], 0x1F00 | 'y');
    EXPECT_EQ(bar_row(shown_[2]), 14); // the help's key did not choose
    // Closed: the menu as it was, with the bar on item 2.
    auto now = snapshot();
    EXPECT_EQ(bar_row(now), 15);
    // Moving the bar's colours back to item 1 by hand makes the whole screen comparable with the
    // first one, so any cell a help window failed to restore is caught.
    fill_attrs_across(16, 15, 47, 0x3F);
    fill_attrs_across(16, 14, 47, 0x70);
    EXPECT_EQ(snapshot(), shown_[0]);
}

class ConfirmExit : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh_screen();
        window_explode = 0;
    }
    void TearDown() override { window_explode = 0xFFFF; }
};

TEST_F(ConfirmExit, WarnsOnlyAfterTheModuleRanWithoutAnInstall)
{
    struct Case {
        int16_t state;
        std::initializer_list<uint16_t> keys;
        int16_t choice_after;
    };
    // Only state 1 asks, and only n or N turns the choice from 3 to 2; any other key listed lets
    // the exit stand.
    const Case cases[] = {
        {0, {}, 3},
        {9, {}, 3},
        {1, {0x316E}, 2},         // n
        {1, {0x314E}, 2},         // N
        {1, {0x1579}, 3},         // y
        {1, {pc::keys::ESC}, 3},
        {1, {pc::keys::ENTER}, 3},
        {1, {0x1E61}, 3},
    };
    for (const Case& c : cases) {
        fresh_screen();
        const auto before = snapshot();
        install_state = c.state;
        menu_choice = 3;
        push_keys(c.keys);
        std::vector<uint16_t> warning;
        // Keeps the last screen presented; it stays empty when no warning appears.
        pc::set_present_observer([&] { warning = snapshot(); });
        confirm_exit();
        pc::set_present_observer(nullptr);
        EXPECT_EQ(menu_choice, c.choice_after) << c.state;
        EXPECT_EQ(snapshot(), before);
        if (c.state == 1) {
            ASSERT_FALSE(warning.empty());
            EXPECT_EQ(warning[12 * 80 + 14], 0x70C9);
            EXPECT_EQ(warning[14 * 80 + 15], 0x7000 | 'Y');
        } else {
            EXPECT_TRUE(warning.empty());
        }
    }
    install_state = 0;
}

// After an installation the mode set has left the cursor at the top left; every screen of the
// next pass shows it parked below the last row, wherever the pass starts it from.
TEST(MainLoopPass, ParksTheCursorBelowTheScreenForTheWholePass)
{
    const struct {
        uint8_t row, column;
    } starts[] = {{0, 0}, {12, 40}, {24, 79}};
    for (const auto& start : starts) {
        fresh_screen();
        window_explode = 0;
        install_state = 0;
        // The same rectangle as in the menu tests: 15 + 50 - 1 = 64 and 12 + 10 - 1 = 21.
        menu_left = 15;
        menu_top = 12;
        menu_width = 50;
        menu_height = 10;
        menu_choice = 3;
        pc::bios_set_cursor(start.row, start.column);
        std::vector<int> rows_seen;
        pc::set_present_observer([&] {
            uint8_t row = 0, column = 0;
            pc::bios_get_cursor(row, column);
            rows_seen.push_back(row);
        });
        push_keys({pc::keys::ENTER});
        EXPECT_FALSE(main_loop_pass());
        pc::set_present_observer(nullptr);
        window_explode = 0xFFFF;
        // Without a recorded screen the loop below would pass having checked nothing.
        ASSERT_FALSE(rows_seen.empty());
        for (int row : rows_seen) EXPECT_EQ(row, 25) << "started at " << int{start.row} << "," << int{start.column};
    }
}
