/*
 * Translates DOS text attributes into what a terminal can show. The mode from choose_colour_mode
 * decides how colours_for_attribute numbers its colours: by nearest match in the 256-colour
 * layout, or by swapping bits for 16 or 8 colours. monochrome_cell is the separate path for
 * terminals without colour and needs no mode.
 */
#include "pc/terminal_colours.hpp"

#include <array>

namespace pc {
namespace {

struct Rgb {
    int r, g, b;
};

// The 16 colours of the VGA's default text palette, by DOS index.
constexpr std::array<Rgb, 16> vga_palette = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

// The xterm 256-colour layout: 16..231 a 6x6x6 cube, 232..255 a grey ramp.
constexpr std::array<int, 6> cube_levels = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};

Rgb xterm_colour(int index)
{
    if (index >= 232) {
        const int grey = 8 + 10 * (index - 232);
        return {grey, grey, grey};
    }
    const int cube = index - 16;
    // Red is the most significant base-6 digit: index 214 gives 198, digits 5, 3, 0, and so FF,
    // AF, 00.
    return {cube_levels[cube / 36], cube_levels[cube / 6 % 6], cube_levels[cube % 6]};
}

int distance(Rgb a, Rgb b)
{
    // The squared distance orders colours as the true one would, without a root; its maximum, 3 *
    // 255 * 255, fits an int.
    return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

} // namespace

ColourMode choose_colour_mode(int terminal_colours, bool prefer_terminal)
{
    if (terminal_colours >= 256 && !prefer_terminal) return ColourMode::vga_256;
    if (terminal_colours >= 16) return ColourMode::terminal_sixteen;
    return ColourMode::bold_eight;
}

int dos_to_ansi(int dos_colour)
{
    // Green and intensity stay in place while blue and red trade bits 0 and 2: DOS 1 becomes 4,
    // and 6 becomes 3.
    return (dos_colour & 0x0A) | (dos_colour & 1) << 2 | (dos_colour & 4) >> 2;
}

int vga_colour_index(int dos_colour)
{
    static const std::array<int, 16> picks = [] {
        std::array<int, 16> nearest{};
        for (std::size_t dos = 0; dos < nearest.size(); ++dos) {
            int best = 16;
            for (int index = 17; index < 256; ++index) {
                // The strict comparison keeps the lowest index on a tie. Brown (AA, 55, 00) ends
                // at 130, which is (AF, 5F, 00).
                if (distance(xterm_colour(index), vga_palette[dos]) < distance(xterm_colour(best), vga_palette[dos])) {
                    best = index;
                }
            }
            nearest[dos] = best;
        }
        return nearest;
    }();
    return picks[static_cast<std::size_t>(dos_colour & 0x0F)];
}

CellColours colours_for_attribute(uint8_t attribute, ColourMode mode)
{
    const int foreground = attribute & 0x0F;
    const int background = attribute >> 4 & 0x07;
    const bool blink = (attribute & 0x80) != 0;
    switch (mode) {
    case ColourMode::vga_256:
        return {vga_colour_index(foreground), vga_colour_index(background), false, blink};
    case ColourMode::terminal_sixteen:
        return {dos_to_ansi(foreground), dos_to_ansi(background), false, blink};
    case ColourMode::bold_eight:
        break;
    }
    // Eight colours have no bright half, so intensity moves into bold: 1Eh gives foreground 3 in
    // bold on background 4.
    return {dos_to_ansi(foreground & 7), dos_to_ansi(background), (foreground & 8) != 0, blink};
}

MonochromeCell monochrome_cell(uint8_t attribute)
{
    const int foreground = attribute & 0x0F;
    const int background = attribute >> 4 & 0x07;
    // These are the four backgrounds with the green bit set.
    const bool light_background = background == 2 || background == 3 || background == 6 || background == 7;
    // Tested first, so a blank drops bold and blink but keeps reverse: 77h is a reversed blank,
    // while 08h differs in intensity and stays visible.
    if (foreground == background) return {true, false, light_background, false};
    return {false, (foreground & 8) != 0, light_background, (attribute & 0x80) != 0};
}

} // namespace pc
