// What the terminal must show, taken from a headless run of the same keys:
// its screen dump, and each cell as the terminal display renders it.
#pragma once
#include "pane_capture.hpp"
#include "qb734_session.hpp"
#include "pc/terminal_colours.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

struct DumpedScreen {
    int columns = 0;
    int rows = 0;
    int cursor_row = 0;
    int cursor_column = 0;
    std::vector<std::vector<uint8_t>> characters; // code page 437
    std::vector<std::vector<uint8_t>> attributes;
};

// The dump format of --dump; throws std::runtime_error on a malformed dump.
DumpedScreen parse_dump(std::string_view text);

// qb734 --headless with this key script in a fresh utility disk and drive C:,
// the dump it writes, as text and parsed.
std::string headless_dump_text(const std::string& key_script, const DiskSetup& disk_setup = {});
DumpedScreen headless_screen(const std::string& key_script, const DiskSetup& disk_setup = {});

struct Rendering {
    pc::ColourMode mode = pc::ColourMode::vga_256;
    bool narrow = false; // no UTF-8: line-drawing set and ASCII
    bool monochrome = false; // no colours: blanks, bold and reverse video (mode is not used)
};

// The glyph a cell of this byte shows.
std::string expected_glyph(uint8_t character, bool narrow);

// Empty when the pane shows the dumped screen cell for cell (glyph, colours,
// bold and blink as the rendering gives them; the foreground of a blank is
// not seen and not compared); otherwise the first cells that differ.
std::string differences(const PaneScreen& pane, const DumpedScreen& dump, Rendering rendering);

} // namespace e2e
