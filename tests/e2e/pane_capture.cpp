/*
 * Turns terminal output captured with its escape sequences into a grid of cells, so that a test
 * can look at the glyph, colours and attributes at a column and row. parse_capture walks the bytes
 * once, carrying a pen that apply_sgr updates and that is copied into each new cell. PaneScreen
 * then reads the finished rows, answering with a blank cell outside them, and the describe
 * functions put colours and cells into words.
 */
#include "pane_capture.hpp"

#include <cstdio>
#include <map>

namespace e2e {
namespace {

// The pen is changed in place, so attributes that a sequence doesn't mention stay as earlier
// sequences left them.
void apply_sgr(std::string_view params, Cell& pen)
{
    std::vector<int> codes;
    int value = 0;
    bool any = false;
    for (char c : params) {
        if (c == ';' || c == ':') {
            codes.push_back(any ? value : 0);
            value = 0;
            any = false;
        } else if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            any = true;
        }
    }
    // The last number has no separator after it. An empty parameter counts as 0, so a bare ESC[m
    // becomes the single code 0 and resets the pen.
    codes.push_back(any ? value : 0);

    for (std::size_t i = 0; i < codes.size(); ++i) {
        const int code = codes[i];
        // Moves i past the operands it uses, or the loop would read them as codes of their own: in
        // 38;5;1 the final 1 would turn on bold. A sequence cut short leaves the colour alone.
        auto extended = [&](Colour& target) {
            if (i + 2 < codes.size() && codes[i + 1] == 5) {
                target = Colour::index(codes[i + 2]);
                i += 2;
            } else if (i + 4 < codes.size() && codes[i + 1] == 2) {
                target = {Colour::Kind::rgb, codes[i + 2] << 16 | codes[i + 3] << 8 | codes[i + 4]};
                i += 4;
            }
        };
        if (code == 0) {
            pen = Cell{};
        } else if (code == 1) {
            pen.bold = true;
        } else if (code == 5) {
            pen.blink = true;
        } else if (code == 7) {
            pen.reverse = true;
        } else if (code == 22) {
            pen.bold = false;
        } else if (code == 25) {
            pen.blink = false;
        } else if (code == 27) {
            pen.reverse = false;
        } else if (code >= 30 && code <= 37) {
            pen.foreground = Colour::index(code - 30);
        } else if (code == 38) {
            extended(pen.foreground);
        } else if (code == 39) {
            pen.foreground = {};
        } else if (code >= 40 && code <= 47) {
            pen.background = Colour::index(code - 40);
        } else if (code == 48) {
            extended(pen.background);
        } else if (code == 49) {
            pen.background = {};
        } else if (code >= 90 && code <= 97) {
            // The bright colours follow the first eight in the palette: 94 gives index 12, the
            // same as 38;5;12.
            pen.foreground = Colour::index(code - 90 + 8);
        } else if (code >= 100 && code <= 107) {
            pen.background = Colour::index(code - 100 + 8);
        }
    }
}

std::size_t utf8_length(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if (lead >> 5 == 0x6) return 2;
    if (lead >> 4 == 0xE) return 3;
    if (lead >> 3 == 0x1E) return 4;
    // A stray continuation byte counts as one, so the caller's scan still moves forward.
    return 1;
}

} // namespace

std::string describe(const Colour& colour)
{
    switch (colour.kind) {
    case Colour::Kind::default_colour:
        return "default";
    case Colour::Kind::indexed:
        return std::to_string(colour.value);
    case Colour::Kind::rgb: {
        // Room for the hash sign, six digits and the terminating null.
        char text[8];
        std::snprintf(text, sizeof text, "#%06X", colour.value);
        return text;
    }
    }
    return "?";
}

std::string describe(const Cell& cell)
{
    return "'" + cell.glyph + "' fg " + describe(cell.foreground) + " bg " + describe(cell.background) +
           (cell.bold ? " bold" : "") + (cell.blink ? " blink" : "") + (cell.reverse ? " reverse" : "");
}

std::string line_drawing_glyph(char ch)
{
    static const std::map<char, std::string> glyphs = {
        {'j', "┘"}, {'k', "┐"}, {'l', "┌"}, {'m', "└"}, {'n', "┼"}, {'q', "─"}, {'t', "├"},
        {'u', "┤"}, {'v', "┴"}, {'w', "┬"}, {'x', "│"}, {'a', "▒"}, {'0', "█"}, {'~', "·"},
    };
    const auto found = glyphs.find(ch);
    return found == glyphs.end() ? std::string(1, ch) : found->second;
}

const Cell& PaneScreen::at(int column, int row) const
{
    static const Cell blank;
    if (row < 0 || row >= rows() || column < 0) return blank;
    const auto& cells = rows_[static_cast<std::size_t>(row)];
    return static_cast<std::size_t>(column) < cells.size() ? cells[static_cast<std::size_t>(column)] : blank;
}

// The length counts cells, not bytes: a line-drawing glyph takes several bytes in the result.
std::string PaneScreen::text(int column, int row, int length) const
{
    std::string out;
    for (int i = 0; i < length; ++i) out += at(column + i, row).glyph;
    return out;
}

PaneScreen parse_capture(std::string_view captured)
{
    // Pen and character set both carry over from one row to the next.
    std::vector<std::vector<Cell>> rows(1);
    Cell pen;
    bool line_drawing = false;
    for (std::size_t i = 0; i < captured.size();) {
        const auto c = static_cast<unsigned char>(captured[i]);
        if (c == '\n') {
            rows.emplace_back();
            ++i;
        } else if (c == 0x1B && i + 1 < captured.size() && captured[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < captured.size() && !(captured[end] >= 0x40 && captured[end] <= 0x7E)) ++end;
            if (end < captured.size() && captured[end] == 'm') apply_sgr(captured.substr(i + 2, end - i - 2), pen);
            // For an unterminated sequence this goes beyond the end of the input, which ends the
            // loop.
            i = end + 1;
        } else if (c == 0x0E || c == 0x0F) { // shift out / in: the line-drawing set
            line_drawing = c == 0x0E;
            ++i;
        } else {
            // A character cut off by the end of the capture keeps just the bytes that are there.
            const std::size_t length = std::min(utf8_length(c), captured.size() - i);
            Cell cell = pen;
            cell.glyph = std::string(captured.substr(i, length));
            if (line_drawing && length == 1) cell.glyph = line_drawing_glyph(captured[i]);
            rows.back().push_back(cell);
            i += length;
        }
    }
    // A final newline opens a row that nothing fills; one such row is dropped, so "a\n\n" gives
    // two rows and empty input none.
    if (rows.back().empty()) rows.pop_back();
    return PaneScreen(std::move(rows));
}

} // namespace e2e
