/*
 * Checks the life of a window: it saves what lies beneath, grows outlines from the centre, draws
 * frame, title and shadow, and gives back screen and cursor when closed. The caller owns the
 * window through a WindowPtr and hands it to close_window; nested windows are closed in reverse
 * order. Shadow, animation and step count are global settings that must be set before opening.
 * Frames shown during the animation are captured through the present observer.
 */
#include "screen/windows.hpp"

#include "screen/text_screen.hpp"
#include "support/screen_cells.hpp"

#include <gtest/gtest.h>

using namespace test_support;

namespace {

class Windows : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh_screen();
        fill_cells_rect(0, 0, 79, 24, 0x00B0); // the main screen's background
    }
    // Tests change these globals freely, so the values the other tests expect are put back here,
    // even after a failed assertion.
    void TearDown() override
    {
        window_shadow = 0xFFFF;
        window_explode = 0xFFFF;
        explode_steps = 32;
    }
    static WindowPtr open_main_menu()
    {
        // With the shadow on, the corner (64, 21) belongs to the shadow: the frame covers columns
        // 15 to 63 and rows 12 to 20.
        return open_window(15, 12, 64, 21, scheme_of(SCHEME_MAIN), frame_styles[FRAME_SINGLE], " MAIN MENU ");
    }
};

// Every distinct screen the display was shown, in order.
std::vector<std::vector<uint16_t>> record_frames(const std::function<void()>& action)
{
    // Shared ownership keeps the list alive for as long as the observer holds it, even if the
    // action throws before the observer is removed.
    auto frames = std::make_shared<std::vector<std::vector<uint16_t>>>();
    pc::set_present_observer([frames] {
        auto now = snapshot();
        if (frames->empty() || frames->back() != now) frames->push_back(std::move(now));
    });
    action();
    // Presents after the action must not add to the recording.
    pc::set_present_observer(nullptr);
    return *frames;
}

uint8_t frame_char(const std::vector<uint16_t>& frame, int column, int row) { return frame[row * 80 + column] & 0xFF; }

} // namespace

TEST_F(Windows, MainMenuGeometryFrameTitleAndInterior)
{
    WindowPtr menu = open_main_menu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->inner_left, 16);
    EXPECT_EQ(menu->inner_top, 13);
    // The shadow takes one column and the frame two: 64 - 15 + 1 = 50 columns less 3 is 47. The
    // height follows the same way: 10 rows less 3 is 7.
    EXPECT_EQ(menu->inner_width, 47);
    EXPECT_EQ(menu->inner_height, 7);
    for (int row = 12; row <= 20; ++row)
        for (int column = 15; column <= 63; ++column) ASSERT_EQ(attr_at(column, row), 0x3F) << column << "," << row;
    EXPECT_EQ(char_at(15, 12), 0xDA);
    EXPECT_EQ(char_at(63, 12), 0xBF);
    EXPECT_EQ(char_at(15, 20), 0xC0);
    EXPECT_EQ(char_at(63, 20), 0xD9);
    EXPECT_EQ(char_at(40, 20), 0xC4);
    EXPECT_EQ(char_at(15, 16), 0xB3);
    EXPECT_EQ(char_at(63, 19), 0xB3);
    // The title's 11 characters, spaces included, are centred in the 49-column frame: 15 + (49 -
    // 11) / 2 = 34. The cells on either side still show the edge.
    EXPECT_EQ(text_at(34, 12, 11), " MAIN MENU ");
    EXPECT_EQ(char_at(33, 12), 0xC4);
    EXPECT_EQ(char_at(45, 12), 0xC4);
    for (int row = 13; row <= 19; ++row) EXPECT_EQ(text_at(16, row, 47), std::string(47, ' '));
}

TEST_F(Windows, ShadowRecolours07hAndKeepsCharacters)
{
    put_text(64, 15, "Z");
    WindowPtr menu = open_main_menu();
    // The shadow starts one row below the top and one column in from the left, so the cells at
    // (64, 12) and (15, 21) keep the background. Only the attribute becomes 07h; the Z (5Ah) stays
    // readable.
    for (int row = 13; row <= 21; ++row) EXPECT_EQ(cell(64, row), row == 15 ? 0x075A : 0x07B0) << row;
    for (int column = 16; column <= 64; ++column) EXPECT_EQ(cell(column, 21), 0x07B0) << column;
    EXPECT_EQ(cell(64, 12), 0x00B0);
    EXPECT_EQ(cell(15, 21), 0x00B0);
}

TEST_F(Windows, AnimationGrowsFromTheCentreAndLeavesNoOutline)
{
    WindowPtr menu;
    const auto frames = record_frames([&] { menu = open_main_menu(); });
    ASSERT_GE(frames.size(), 2u);
    const auto& first = frames.front();
    // The first outline is the smallest possible, 2x2 with nothing but corners, and the cells
    // around it are still background.
    EXPECT_EQ(frame_char(first, 38, 15), 0xDA);
    EXPECT_EQ(frame_char(first, 39, 15), 0xBF);
    EXPECT_EQ(frame_char(first, 38, 16), 0xC0);
    EXPECT_EQ(frame_char(first, 39, 16), 0xD9);
    EXPECT_EQ(frame_char(first, 37, 15), 0xB0);
    EXPECT_EQ(frame_char(first, 38, 14), 0xB0);

    // The last outline drawn is (15, 12, 63, 19): one short of the target's bottom row.
    const std::vector<uint16_t>* last = nullptr;
    // Keeps the latest frame with a bottom-left corner at (15, 19). The finished window has its
    // corner on row 20, so it does not match.
    for (const auto& f : frames)
        if (frame_char(f, 15, 19) == 0xC0) last = &f;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(frame_char(*last, 63, 19), 0xD9);
    EXPECT_EQ(frame_char(*last, 15, 12), 0xDA);
    // Row 20 is still background here, since the finished frame is not yet drawn.
    EXPECT_EQ(frame_char(*last, 40, 20), 0xB0);
    // Outlines take the attributes beneath them: black on black over the background.
    EXPECT_EQ((*last)[19 * 80 + 15] >> 8, 0x00);
}

TEST_F(Windows, AnimationCountsItsSteps)
{
    int presents = 0;
    pc::set_present_observer([&] { ++presents; });
    // The step count is the number of outlines. Each is held for timer_delay(10), which presents
    // 20 times, so 4 steps give 80.
    explode_steps = 4;
    WindowPtr menu = open_main_menu();
    pc::set_present_observer(nullptr);
    EXPECT_EQ(presents, 4 * 20); // timer_delay(10) between drawing and erasing each outline
}

TEST_F(Windows, WithoutShadowTheWindowFillsItsRectangle)
{
    window_shadow = 0;
    WindowPtr menu = open_main_menu();
    // No column or row is set aside for a shadow, so the frame reaches (64, 21) and the interior
    // gains one each way: 50 - 2 = 48 and 10 - 2 = 8.
    EXPECT_EQ(menu->inner_width, 48);
    EXPECT_EQ(menu->inner_height, 8);
    EXPECT_EQ(char_at(64, 21), 0xD9);
    EXPECT_EQ(attr_at(64, 21), 0x3F);
}

TEST_F(Windows, EmptyTitleLeavesTheTopEdgeWhole)
{
    WindowPtr banner = open_window(24, 1, 60, 9, scheme_of(SCHEME_MAIN), frame_styles[FRAME_DOUBLE], "");
    EXPECT_EQ(char_at(24, 1), 0xC9);
    // No gap or padding is left for an empty title: the edge runs unbroken between the corners at
    // 24 and 59.
    for (int column = 25; column <= 58; ++column) EXPECT_EQ(char_at(column, 1), 0xCD);
    EXPECT_EQ(char_at(59, 1), 0xBB);
}

TEST_F(Windows, WriteWindowLines)
{
    WindowPtr menu = open_main_menu();
    put_text(16, 13, "first row stays");
    put_text(16, 18, "old text below");
    const char* lines[] = {"one", "two", "three"};
    // Writing starts on the second interior row, 14, so row 13 keeps its text. The rows below the
    // last line are blanked, which removes the old text on row 18.
    write_window_lines(menu.get(), 3, lines);
    EXPECT_EQ(text_at(16, 13, 15), "first row stays");
    EXPECT_EQ(text_at(16, 14, 4), "one ");
    EXPECT_EQ(text_at(16, 15, 4), "two ");
    EXPECT_EQ(text_at(16, 16, 6), "three ");
    for (int row = 17; row <= 19; ++row) EXPECT_EQ(text_at(16, row, 47), std::string(47, ' '));
    EXPECT_EQ(char_at(63, 18), 0xB3); // the frame is not touched
}

TEST_F(Windows, ClearWindowResetsEveryInteriorCell)
{
    WindowPtr menu = open_main_menu();
    // Columns 16 to 62 and rows 13 to 19 are exactly the interior, so the frame is untouched
    // before the clear and must be so after it.
    fill_cells_rect(16, 13, 62, 19, 0x7041);
    clear_window(menu.get());
    for (int row = 13; row <= 19; ++row)
        for (int column = 16; column <= 62; ++column) ASSERT_EQ(cell(column, row), 0x3F20);
    EXPECT_EQ(char_at(15, 13), 0xB3);
}

TEST_F(Windows, NestedWindowsRestoreTheScreenAndCursor)
{
    put_text(20, 14, "under the windows");
    // Closing the windows must give back even a position outside the 25 rows, or a hidden cursor
    // would reappear.
    set_cursor(25, 0, 0); // parked off the screen
    const auto before = snapshot();
    WindowPtr menu = open_main_menu();
    set_cursor(14, 20, 0);
    // Overlaps the menu, so what it saves includes part of the menu. Closing the menu first would
    // let this window put those cells back on the screen afterwards.
    WindowPtr help = open_window(5, 11, 57, 18, scheme_of(SCHEME_DIALOG), frame_styles[FRAME_DOUBLE], "INSTALLATION");
    set_cursor(3, 3, 0);
    // The cursor returns to where it was when this window opened, (14, 20), not to the (3, 3) set
    // since.
    close_window(std::move(help));
    uint16_t row = 0, column = 0;
    get_cursor(&row, &column, 0);
    EXPECT_EQ(row, 14);
    EXPECT_EQ(column, 20);
    close_window(std::move(menu));
    EXPECT_EQ(snapshot(), before);
    get_cursor(&row, &column, 0);
    EXPECT_EQ(row, 25);
    EXPECT_EQ(column, 0);
}

TEST_F(Windows, OutOfMemoryDrawsNothing)
{
    set_cursor(4, 4, 0);
    const auto before = snapshot();
    // Both failure cases must end alike: a null window, with no cell changed and the cursor left
    // where it was.
    for (int which : {1, 2}) {
        window_testing::fail_allocation(which);
        WindowPtr menu = open_main_menu();
        EXPECT_FALSE(menu) << which;
        EXPECT_EQ(snapshot(), before);
        close_window(std::move(menu)); // a null window is ignored
    }
    uint16_t row = 0, column = 0;
    get_cursor(&row, &column, 0);
    EXPECT_EQ(row, 4);
    EXPECT_EQ(column, 4);
}

TEST(FrameStyles, TableHoldsTheSevenStyles)
{
    const FrameStyle& single = frame_styles[FRAME_SINGLE];
    EXPECT_EQ(single.top_left, 0xDA);
    EXPECT_EQ(frame_styles[FRAME_DOUBLE].bottom_right, 0xBC);
    // The two half blocks differ by side, so swapping left and right would move the edge within
    // its cell.
    EXPECT_EQ(frame_styles[FRAME_HALF_BLOCK].left, 0xDD);
    EXPECT_EQ(frame_styles[FRAME_HALF_BLOCK].right, 0xDE);
    EXPECT_EQ(frame_styles[FRAME_DOUBLE_SINGLE].top_left, 0xD5);
    EXPECT_EQ(frame_styles[FRAME_BLANK].top, 0x20);
    EXPECT_EQ(scheme_of(SCHEME_STATUS).highlight, 0x7C);
    EXPECT_EQ(scheme_of(SCHEME_DIALOG).normal, 0x1F);
    // The table points into itself: current must be the address of this entry's own colour member,
    // which a copy of the entry would not keep.
    EXPECT_EQ(colour_schemes[SCHEME_MESSAGE].current, &colour_schemes[SCHEME_MESSAGE].colour);
}
