// DOS attributes as terminal colours.
//
// A DOS colour index is I R G B (bit 3 intensity, bit 2 red, bit 1 green,
// bit 0 blue); an ANSI index is I B G R. The attribute byte holds the
// foreground in bits 0-3, the background in bits 4-6 and blink in bit 7.
#pragma once
#include <cstdint>

namespace pc {

enum class ColourMode {
    bold_eight,      // 8 colours: bright foregrounds as bold
    terminal_sixteen, // the terminal's own 16 colours
    vga_256,         // the VGA palette, picked from the 256-colour cube and greys
};

// The mode for a terminal with this many colours; prefer_terminal keeps the
// terminal's own palette even where 256 colours are there.
ColourMode choose_colour_mode(int terminal_colours, bool prefer_terminal);

// I R G B → I B G R (and back: the swap is its own inverse).
int dos_to_ansi(int dos_colour);

// The index among 16..255 (the cube and the grey ramp, which a user's theme
// rarely redefines) nearest the VGA palette's colour of dos_colour.
int vga_colour_index(int dos_colour);

struct CellColours {
    int foreground; // a terminal colour index
    int background;
    bool bold;
    bool blink;
    bool operator==(const CellColours&) const = default;
};
CellColours colours_for_attribute(uint8_t attribute, ColourMode mode);

// A terminal without colours, as a monochrome adapter shows the attributes:
// a cell whose foreground and background are the same colour is a blank
// (the shade of the background is not seen, a shadow stands out from it),
// a light background (green, cyan, brown, light grey) is reverse video,
// a bright foreground is bold.
struct MonochromeCell {
    bool blank;
    bool bold;
    bool reverse;
    bool blink;
    bool operator==(const MonochromeCell&) const = default;
};
MonochromeCell monochrome_cell(uint8_t attribute);

} // namespace pc
