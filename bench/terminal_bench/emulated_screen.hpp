// What a terminal shows after the bytes a program wrote, through libvterm.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace bench {

struct Colour {
    enum class Kind : uint8_t { standard, indexed, rgb }; // standard: the terminal's default colour
    Kind kind = Kind::standard;
    uint32_t value = 0; // the index, or 0xRRGGBB
    bool operator==(const Colour&) const = default;
};

// How a cell is drawn, as far as SGR can say it.
struct Pen {
    Colour foreground;
    Colour background;
    bool bold = false;
    bool italic = false;
    bool blink = false;
    bool reverse = false;
    bool strike = false;
    uint8_t underline = 0;
    bool operator==(const Pen&) const = default;
};

struct Cell {
    char32_t character = U' ';
    Pen pen;
    bool operator==(const Cell&) const = default;
};

// A blank shows only its background (and lines through or under it), so two
// blanks that differ in foreground, bold, italic or blink look the same.
bool is_blank(const Cell& cell);
bool look_alike(const Cell& a, const Cell& b);

struct Snapshot {
    int rows = 0;
    int columns = 0;
    std::vector<Cell> cells;
    int cursor_row = 0;
    int cursor_column = 0;
    bool cursor_visible = true;
    Pen pen; // what the terminal would draw the next character with

    const Cell& at(int row, int column) const { return cells[static_cast<std::size_t>(row * columns + column)]; }
    // Same look: every cell alike, the cursor in the same place (when shown).
    bool looks_like(const Snapshot& other) const;
    bool contains(const std::u32string& text) const;
    std::string row_text(int row) const;
};

class EmulatedScreen {
public:
    EmulatedScreen(int rows, int columns);
    ~EmulatedScreen();
    EmulatedScreen(const EmulatedScreen&) = delete;
    EmulatedScreen& operator=(const EmulatedScreen&) = delete;

    void feed(const std::string& bytes);
    Snapshot snapshot() const;
    // What the terminal answers (to queries such as a cursor-position report), taken away.
    std::string take_replies();

private:
    VTerm* vt_;
    VTermScreen* screen_;
    int rows_;
    int columns_;
    bool cursor_visible_ = true;
    std::string replies_;
    friend struct ScreenCallbacks;
};

} // namespace bench
