#include "pc/terminal_colours.hpp"

#include <gtest/gtest.h>

namespace {

using pc::CellColours;
using pc::ColourMode;

TEST(TerminalColours, DosBitOrderBecomesAnsiBitOrder)
{
    // DOS: black blue green cyan red magenta brown light-grey, then the bright eight.
    // ANSI: black red green yellow blue magenta cyan white.
    const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    for (int dos = 0; dos < 16; ++dos) EXPECT_EQ(pc::dos_to_ansi(dos), ansi[dos]) << "DOS colour " << dos;
}

TEST(TerminalColours, VgaPaletteFromTheCubeAndGreys)
{
    // Nearest of 16..255 to 000000 0000AA 00AA00 00AAAA AA0000 AA00AA AA5500 AAAAAA
    // 555555 5555FF 55FF55 55FFFF FF5555 FF55FF FFFF55 FFFFFF.
    const int expected[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
    for (int dos = 0; dos < 16; ++dos) EXPECT_EQ(pc::vga_colour_index(dos), expected[dos]) << "DOS colour " << dos;
    EXPECT_NE(pc::vga_colour_index(6), pc::vga_colour_index(14)) << "brown is not yellow";
}

TEST(TerminalColours, AttributesInEachMode)
{
    const struct {
        uint8_t attribute;
        ColourMode mode;
        CellColours colours;
    } cases[] = {
        // The menu (bright white on cyan), its bar (black on light grey), help (bright white on blue), the shadow.
        {0x3F, ColourMode::vga_256, {231, 37, false, false}},
        {0x70, ColourMode::vga_256, {16, 248, false, false}},
        {0x1F, ColourMode::vga_256, {231, 19, false, false}},
        {0x07, ColourMode::vga_256, {248, 16, false, false}},
        {0x3F, ColourMode::terminal_sixteen, {15, 6, false, false}},
        {0x70, ColourMode::terminal_sixteen, {0, 7, false, false}},
        {0x1F, ColourMode::terminal_sixteen, {15, 4, false, false}},
        {0x4E, ColourMode::terminal_sixteen, {11, 1, false, false}},
        {0x3F, ColourMode::bold_eight, {7, 6, true, false}},
        {0x1E, ColourMode::bold_eight, {3, 4, true, false}},
        {0x70, ColourMode::bold_eight, {0, 7, false, false}},
        {0x06, ColourMode::bold_eight, {3, 0, false, false}},
        // Bit 7 blinks and is no part of the background.
        {0xCF, ColourMode::terminal_sixteen, {15, 1, false, true}},
        {0xF0, ColourMode::bold_eight, {0, 7, false, true}},
        {0x9A, ColourMode::vga_256, {83, 19, false, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pc::colours_for_attribute(c.attribute, c.mode), c.colours)
            << "attribute " << std::hex << int(c.attribute) << " mode " << int(c.mode);
    }
}

TEST(TerminalColours, ModeForTheTerminal)
{
    EXPECT_EQ(pc::choose_colour_mode(256, false), ColourMode::vga_256);
    EXPECT_EQ(pc::choose_colour_mode(16777216, false), ColourMode::vga_256);
    EXPECT_EQ(pc::choose_colour_mode(256, true), ColourMode::terminal_sixteen);
    EXPECT_EQ(pc::choose_colour_mode(88, false), ColourMode::terminal_sixteen);
    EXPECT_EQ(pc::choose_colour_mode(16, false), ColourMode::terminal_sixteen);
    EXPECT_EQ(pc::choose_colour_mode(8, false), ColourMode::bold_eight);
    EXPECT_EQ(pc::choose_colour_mode(8, true), ColourMode::bold_eight);
}

} // namespace

TEST(TerminalColours, MonochromeTerminal)
{
    using pc::MonochromeCell;
    const struct {
        uint8_t attribute;
        MonochromeCell cell;
    } cases[] = {
        {0x00, {true, false, false, false}},  // the background's shade, black on black: a blank
        {0x77, {true, false, true, false}},   // light grey on light grey: a reverse blank
        {0x11, {true, false, false, false}},  // blue on blue
        {0x19, {false, true, false, false}},  // bright blue on blue is not the same colour
        {0x80, {true, false, false, false}},  // a blinking blank does not blink
        {0x07, {false, false, false, false}}, // the shadow
        {0x70, {false, false, true, false}},  // the bar
        {0x38, {false, true, true, false}},   // dark grey on cyan
        {0x30, {false, false, true, false}},
        {0x4F, {false, true, false, false}},  // red is a dark background
        {0x1F, {false, true, false, false}},
        {0x2E, {false, true, true, false}},   // green
        {0x6F, {false, true, true, false}},   // brown
        {0x5F, {false, true, false, false}},  // magenta
        {0xF4, {false, false, true, true}},   // blinking red on light grey
    };
    for (const auto& c : cases) EXPECT_EQ(pc::monochrome_cell(c.attribute), c.cell) << std::hex << int{c.attribute};
}
