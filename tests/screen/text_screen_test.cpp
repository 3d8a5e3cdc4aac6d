/*
 * Checks the routines that write directly into text video memory, and the cursor and exit handling
 * around them. screen_init takes the screen's size and segment from the BIOS data area, and the
 * drawing calls then address cells by column and row. Cells are compared as 16-bit values with the
 * attribute in the high byte and the character in the low byte. Cursor calls take row first,
 * unlike the drawing calls.
 */
#include "screen/text_screen.hpp"

#include "support/screen_cells.hpp"

#include <gtest/gtest.h>

using namespace test_support;

class TextScreen : public ::testing::Test {
protected:
    void SetUp() override { fresh_screen(); }
};

TEST(ScreenContext, ReadFromTheBiosDataArea)
{
    struct Case {
        uint16_t crt_port;
        uint8_t last_row;
        uint16_t segment;
        uint16_t rows;
    };
    // Byte 84h holds the index of the last row, so 24 gives 25 rows and 0 gives one. Only port
    // 3D4h selects segment B800h here; 3D0h gives B000h just as 3B4h does.
    for (const Case& c : {Case{0x3D4, 24, 0xB800, 25}, Case{0x3B4, 24, 0xB000, 25}, Case{0x3D0, 42, 0xB000, 43},
                          Case{0x3D4, 0, 0xB800, 1}}) {
        pc::reset();
        // Both values must be in place before screen_init, which reads them from the data area.
        pc::bda_write16(0x63, c.crt_port);
        pc::bda_write8(0x84, c.last_row);
        screen_init();
        EXPECT_EQ(screen_columns, 80);
        EXPECT_EQ(video_segment, c.segment) << std::hex << c.crt_port;
        EXPECT_EQ(screen_rows, c.rows);
    }
}

TEST(ScreenContext, HideCursorParksBelowTheLastRow)
{
    pc::reset();
    pc::bda_write8(0x84, 0);
    screen_init();
    hide_cursor();
    // Start values that cannot be right, so the test fails if get_cursor leaves either one
    // unwritten.
    uint16_t row = 99, column = 99;
    get_cursor(&row, &column, 0);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(column, 0);
}

TEST_F(TextScreen, CharacterAndAttributeRoutinesKeepTheOtherByte)
{
    fill_attrs_across(10, 3, 5, 0x70);      // a bar
    fill_chars_across(10, 3, 5, 'x');
    put_text(11, 3, "ab");
    // The bar's attribute 70h and the character 'x' (78h) came from separate calls, and neither
    // call disturbed the other's byte.
    EXPECT_EQ(cell(10, 3), 0x7078);
    EXPECT_EQ(cell(11, 3), 0x7061);
    EXPECT_EQ(cell(12, 3), 0x7062);
    EXPECT_EQ(cell(15, 3), 0x0720); // the run ended at its count

    fill_attrs_across(11, 3, 2, 0x1F);      // recolours text, keeps it
    EXPECT_EQ(cell(11, 3), 0x1F61);
    fill_chars_down(0, 0, 3, 'v');
    fill_attrs_down(0, 1, 2, 0x4F);
    EXPECT_EQ(cell(0, 0), 0x0776);
    // Row 2 has its character from the first run (rows 0 to 2) and its colour from the second
    // (rows 1 and 2).
    EXPECT_EQ(cell(0, 2), 0x4F76);
    EXPECT_EQ(cell(0, 3), 0x0720);
}

TEST_F(TextScreen, EmptyRunsAndRectanglesWriteNothing)
{
    const auto before = snapshot();
    fill_chars_across(5, 5, 0, 'x');
    fill_cells_across(5, 5, 0, 0x1234);
    put_text(5, 5, "");
    fill_cells_rect(10, 6, 20, 5, 0x4141);   // top below bottom
    fill_cells_rect(10, 6, 9, 8, 0x4141);    // right one short of left
    EXPECT_EQ(snapshot(), before);
}

TEST_F(TextScreen, TextPastTheEndOfARowContinuesOnTheNext)
{
    put_text(78, 4, "abcd");
    EXPECT_EQ(text_at(78, 4, 2), "ab");
    EXPECT_EQ(text_at(0, 5, 2), "cd");
}

TEST_F(TextScreen, WritesWrapInsideTheSegmentAndNeverLeaveIt)
{
    // Row 819 of an 80-column screen lies past 64 KiB: the offset wraps to the segment's start.
    fill_chars_across(0, 819, 1, 'W');
    // 819 * 160 is 131040; cut to 16 bits it is 65504, which still lies inside the 64 KiB segment.
    EXPECT_EQ(pc::segment_memory(0xB800)[static_cast<uint16_t>(819 * 160)], 'W');
}

TEST_F(TextScreen, SaveDrawRestoreLeavesEveryCell)
{
    fill_cells_rect(0, 0, 79, 24, 0x00B0);
    put_text(3, 3, "keep me");
    fill_attrs_across(3, 3, 4, 0x70);
    const auto before = snapshot();
    // Both corners are inclusive: columns 2 to 13 are 12 cells and rows 2 to 6 are 5. The caller
    // owns the buffer and must size it for the whole rectangle.
    std::vector<uint16_t> buffer(12 * 5);
    save_rect(2, 2, 13, 6, buffer.data());
    EXPECT_EQ(buffer[1 * 12 + 1], 0x706B); // row-major, character low, attribute high
    fill_cells_rect(2, 2, 13, 6, 0x1F20);
    put_text(2, 4, "scribble over it");
    restore_rect(2, 2, 13, 6, buffer.data());
    // put_text ran past the rectangle on row 4; only that tail differs.
    auto after = snapshot();
    // The 16 characters from column 2 reach column 17, and the rectangle ends at 13, so
    // restore_rect does not bring back columns 14 to 17.
    for (int column = 14; column < 18; ++column) after[4 * 80 + column] = before[4 * 80 + column];
    EXPECT_EQ(after, before);
}

TEST_F(TextScreen, CursorRoundTripAndExitCleanUp)
{
    set_cursor(7, 33, 0);
    uint16_t row = 0, column = 0;
    get_cursor(&row, &column, 0);
    set_cursor(0, 0, 0);
    set_cursor(row, column, 0);
    get_cursor(&row, &column, 0);
    EXPECT_EQ(row, 7);
    EXPECT_EQ(column, 33);

    fill_cells_rect(0, 0, 79, 24, 0x1FB0);
    restore_screen_at_exit();
    for (uint16_t c : snapshot()) ASSERT_EQ(c, 0x0720);
    get_cursor(&row, &column, 0);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 0);
}

TEST_F(TextScreen, ExitCleanUpCanBeOff)
{
    fill_cells_rect(0, 0, 79, 24, 0x1FB0);
    set_cursor(5, 5, 0);
    clear_screen_at_exit = 0;
    restore_screen_at_exit();
    // This flag is global, so it is set again before the check; otherwise later tests would run
    // with the clean-up off.
    clear_screen_at_exit = 0xFFFF;
    EXPECT_EQ(cell(40, 12), 0x1FB0);
}

TEST_F(TextScreen, SetVideoModeBlanksAndHomes)
{
    fill_cells_rect(0, 0, 79, 24, 0x3F41);
    // Row 25 is below the last row, so the mode change has to bring back even a cursor parked off
    // the screen.
    set_cursor(25, 0, 0);
    set_video_mode(2);
    for (uint16_t c : snapshot()) ASSERT_EQ(c, 0x0720);
    uint16_t row = 9, column = 9;
    get_cursor(&row, &column, 0);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 0);
}
