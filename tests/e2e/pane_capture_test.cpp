/*
 * Checks parse_capture on short captures written out as escape sequences: first the colours and
 * attributes, compared cell by cell with a table, then the switch to and from the line-drawing
 * set, compared as text.
 */
#include "pane_capture.hpp"

#include <gtest/gtest.h>

namespace {

using e2e::Colour;

TEST(PaneCapture, SgrSetsThePenForTheFollowingCells)
{
    // The literal is split after \x8c because the A that follows is a hex digit and would be read
    // as part of the escape. 92 and 105 are the bright colours 10 and 13; 170;85;0 is 0xAA5500.
    const e2e::PaneScreen screen = e2e::parse_capture("\x1b[38;5;231m\x1b[48;5;37m\xe2\x94\x8c"
                                                      "A\x1b[0m\x1b[1;37;44mB\x1b[22;39;49mC\x1b[92;105mD\n"
                                                      "\x1b[5;7mE\x1b[25;27;38;2;170;85;0mF\n");
    const struct {
        int column, row;
        const char* glyph;
        Colour fg, bg;
        bool bold, blink, reverse;
    } cases[] = {
        {0, 0, "┌", Colour::index(231), Colour::index(37), false, false, false},
        {1, 0, "A", Colour::index(231), Colour::index(37), false, false, false},
        {2, 0, "B", Colour::index(7), Colour::index(4), true, false, false},
        {3, 0, "C", {}, {}, false, false, false},
        {4, 0, "D", Colour::index(10), Colour::index(13), false, false, false},
        {0, 1, "E", Colour::index(10), Colour::index(13), false, true, true}, // the pen runs on across lines
        {1, 1, "F", {Colour::Kind::rgb, 0xAA5500}, Colour::index(13), false, false, false},
    };
    for (const auto& c : cases) {
        const e2e::Cell& cell = screen.at(c.column, c.row);
        SCOPED_TRACE(std::to_string(c.column) + "," + std::to_string(c.row) + ": " + e2e::describe(cell));
        EXPECT_EQ(cell.glyph, c.glyph);
        EXPECT_EQ(cell.foreground, c.fg);
        EXPECT_EQ(cell.background, c.bg);
        EXPECT_EQ(cell.bold, c.bold);
        EXPECT_EQ(cell.blink, c.blink);
        EXPECT_EQ(cell.reverse, c.reverse);
    }
    // The final newline ends the second row and starts no third.
    EXPECT_EQ(screen.rows(), 2);
    EXPECT_EQ(screen.at(5, 0).glyph, " ") << "beyond the captured cells: blank";
}

TEST(PaneCapture, ShiftOutSelectsTheLineDrawingSet)
{
    const e2e::PaneScreen screen = e2e::parse_capture("..\x0elqk\x0fq x\n\x0emj\x0f");
    // The 8 counts cells, not bytes: the three box-drawing characters take three bytes each.
    EXPECT_EQ(screen.text(0, 0, 8), "..┌─┐q x");
    EXPECT_EQ(screen.text(0, 1, 2), "└┘");
}

} // namespace
