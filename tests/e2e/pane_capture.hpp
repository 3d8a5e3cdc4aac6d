// What tmux's capture-pane -e -p shows, cell by cell: the glyph and the
// colours and attributes its SGR sequences give.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

struct Colour {
    enum class Kind { default_colour, indexed, rgb };
    Kind kind = Kind::default_colour;
    int value = 0; // the index 0..255, or 0xRRGGBB
    bool operator==(const Colour&) const = default;
    static Colour index(int i) { return {Kind::indexed, i}; }
};
std::string describe(const Colour& colour);

struct Cell {
    std::string glyph = " "; // UTF-8; the line-drawing set already turned into box-drawing characters
    Colour foreground;
    Colour background;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
};
std::string describe(const Cell& cell);

class PaneScreen {
public:
    PaneScreen() = default;
    PaneScreen(std::vector<std::vector<Cell>> rows) : rows_(std::move(rows)) {}
    // A blank default cell outside the captured lines.
    const Cell& at(int column, int row) const;
    // The glyphs of length cells from (column, row).
    std::string text(int column, int row, int length) const;
    std::string row_text(int row) const { return text(0, row, 80); }
    int rows() const { return static_cast<int>(rows_.size()); }

private:
    std::vector<std::vector<Cell>> rows_;
};

PaneScreen parse_capture(std::string_view captured);

// The VT100 line-drawing set as tmux keeps it ('q' ─, 'l' ┌, ...).
std::string line_drawing_glyph(char ch);

} // namespace e2e
