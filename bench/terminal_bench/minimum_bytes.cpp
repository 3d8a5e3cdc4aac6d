#include "bench/terminal_bench/minimum_bytes.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace bench {
namespace {

constexpr std::size_t unreachable = std::numeric_limits<std::size_t>::max() / 4;

std::size_t digits(int n)
{
    std::size_t count = 1;
    while (n >= 10) {
        n /= 10;
        ++count;
    }
    return count;
}

// ESC [ n letter, with n left out when it is 1.
std::size_t counted_move(int n) { return n == 1 ? 3 : 3 + digits(n); }

// The SGR parameter text of a colour ("31", "97", "38;5;123", "38;2;1;2;3").
std::size_t colour_parameter(const Colour& c, bool foreground)
{
    switch (c.kind) {
    case Colour::Kind::standard:
        return 2; // 39 / 49
    case Colour::Kind::indexed:
        if (c.value < 8) return 2;                       // 3n / 4n
        if (c.value < 16) return foreground ? 2 : 3;     // 9n / 10n
        return 5 + digits(static_cast<int>(c.value));   // 38;5;n
    case Colour::Kind::rgb:
        return 5 + digits(static_cast<int>(c.value >> 16)) + 1 + digits(static_cast<int>(c.value >> 8 & 0xFF)) + 1 +
               digits(static_cast<int>(c.value & 0xFF)); // 38;2;r;g;b
    }
    return 0;
}

struct Parameters {
    std::size_t count = 0;
    std::size_t length = 0;
    void add(std::size_t text) { length += text + (count++ ? 1 : 0); }
};

// What of the pen matters for this cell: a blank shows no foreground, bold, italic or blink.
struct Needs {
    bool foreground;
    bool flags;
};
Needs needs_of(const Cell& wanted)
{
    const bool blank = is_blank(wanted);
    // A reversed blank shows its foreground as the background.
    return {!blank || wanted.pen.reverse, !blank};
}

} // namespace

std::string minimum_cost_model()
{
    return "Minimum bytes of an update: the cells that look different between the screen before and after\n"
           "(a blank counts only by its background), each written once, row by row, left to right:\n"
           "  a cell: its character's UTF-8 bytes (1 for ASCII, 3 for a box-drawing line);\n"
           "  reaching a run of changed cells: the cheapest of CUP ESC[r;cH with its real decimal lengths\n"
           "    (ESC[rH for column 1, ESC[H for the corner), or a move across and one down or up put together:\n"
           "    across CR (to column 1), ESC[nC / ESC[nD, or CR then ESC[nC; down or up ESC[nB / ESC[nA, or\n"
           "    CR LF to column 1 of the next row (then ESC[nC); or rewriting the unchanged cells in between\n"
           "    when the pen in hand already draws them; nothing when the cursor is there already (also after\n"
           "    the last column, where the terminal wraps to the next row);\n"
           "  a change of pen: the shortest SGR, either the differences alone (ESC[1m, ESC[22m, 3n/9n/38;5;n,\n"
           "    4n/10n/48;5;n, 39/49 ...) or ESC[0;...m from a reset, whichever is shorter; the pen in hand at\n"
           "    the start is the terminal's real one; one set for a blank may take the foreground of the next\n"
           "    character at once when that saves a second SGR;\n"
           "  afterwards: ESC[?25l / ESC[?25h (6 bytes) when the cursor's visibility changed, and a cursor move\n"
           "    (as above) when it is shown and not where the last write left it.\n"
           "Erases (ED, EL, ECH), scrolling, character sets (one byte per line-drawing cell under SO/SI or\n"
           "ESC(0) and repeats (REP) are left out, so a program that uses them can come in under 1.0.";
}

std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

std::size_t cursor_move_bytes(int from_row, int from_column, bool from_known, int to_row, int to_column)
{
    std::size_t best = to_row == 0 && to_column == 0 ? 3
                       : to_column == 0              ? 3 + digits(to_row + 1)
                                                     : 4 + digits(to_row + 1) + digits(to_column + 1);
    if (!from_known) return best;
    if (from_row == to_row && from_column == to_column) return 0;
    // Within the row: nothing, CR, ESC[nC / ESC[nD, or CR and then ESC[nC.
    const int across = to_column - from_column;
    std::size_t horizontal = across == 0 ? 0 : counted_move(across > 0 ? across : -across);
    if (to_column == 0) horizontal = std::min<std::size_t>(horizontal, 1);
    else horizontal = std::min(horizontal, 1 + counted_move(to_column));
    if (from_row == to_row) return std::min(best, horizontal);
    // Down or up with ESC[nB / ESC[nA, then across; or CR LF to the next row's first column, then across.
    const int down = to_row - from_row;
    best = std::min(best, counted_move(down > 0 ? down : -down) + horizontal);
    if (down == 1) best = std::min(best, 2 + (to_column == 0 ? 0 : counted_move(to_column)));
    return best;
}

bool pen_draws(const Pen& pen, const Cell& wanted)
{
    const Needs needs = needs_of(wanted);
    const Pen& w = wanted.pen;
    if (pen.background != w.background || pen.reverse != w.reverse || pen.underline != w.underline ||
        pen.strike != w.strike)
        return false;
    if (needs.foreground && pen.foreground != w.foreground) return false;
    if (needs.flags && (pen.bold != w.bold || pen.italic != w.italic || pen.blink != w.blink)) return false;
    return true;
}

std::size_t sgr_bytes(const Pen& from, const Cell& wanted)
{
    if (pen_draws(from, wanted)) return 0;
    const Needs needs = needs_of(wanted);
    const Pen& w = wanted.pen;

    // The differences alone.
    Parameters delta;
    const auto flag = [&](bool had, bool want, bool matters) {
        if (matters && had != want) delta.add(want ? 1 : 2);
    };
    flag(from.bold, w.bold, needs.flags);
    flag(from.italic, w.italic, needs.flags);
    flag(from.blink, w.blink, needs.flags);
    flag(from.reverse, w.reverse, true);
    flag(from.strike, w.strike, true);
    if (from.underline != w.underline) delta.add(w.underline == 0 ? 2 : w.underline == 1 ? 1 : 3);
    if (needs.foreground && from.foreground != w.foreground) delta.add(colour_parameter(w.foreground, true));
    if (from.background != w.background) delta.add(colour_parameter(w.background, false));

    // From a reset: everything that is not the terminal's default.
    Parameters reset;
    reset.add(1);
    if (needs.flags && w.bold) reset.add(1);
    if (needs.flags && w.italic) reset.add(1);
    if (needs.flags && w.blink) reset.add(1);
    if (w.reverse) reset.add(1);
    if (w.strike) reset.add(1);
    if (w.underline) reset.add(w.underline == 1 ? 1 : 3);
    if (needs.foreground && w.foreground.kind != Colour::Kind::standard) reset.add(colour_parameter(w.foreground, true));
    if (w.background.kind != Colour::Kind::standard) reset.add(colour_parameter(w.background, false));
    // ESC [ m alone resets.
    const std::size_t from_reset = reset.count == 1 ? 3 : 3 + reset.length;
    return std::min(3 + delta.length, from_reset);
}

namespace {

// Takes the pen to one that draws the cell: what a minimal SGR leaves in the terminal.
Pen pen_after(const Pen& from, const Cell& wanted)
{
    if (pen_draws(from, wanted)) return from;
    Pen pen = wanted.pen;
    const Needs needs = needs_of(wanted);
    // What does not matter for the cell is kept as it was (the delta form) or reset; either
    // is fine for the count, since any later cell pays for what it needs.
    if (!needs.foreground) pen.foreground = from.foreground;
    if (!needs.flags) {
        pen.bold = from.bold;
        pen.italic = from.italic;
        pen.blink = from.blink;
    }
    return pen;
}

} // namespace

MinimumCost minimum_bytes(const Snapshot& before, const Snapshot& after)
{
    // The changed cells in the order they are written.
    std::vector<std::pair<int, int>> changed;
    for (int r = 0; r < after.rows; ++r) {
        for (int c = 0; c < after.columns; ++c) {
            if (!look_alike(before.at(r, c), after.at(r, c))) changed.emplace_back(r, c);
        }
    }
    // For each, the next changed cell that shows a character (-1: none): a pen set for a blank can
    // take that character's foreground at once, when that is cheaper than a second SGR.
    std::vector<int> next_character(changed.size(), -1);
    for (int i = static_cast<int>(changed.size()) - 2; i >= 0; --i) {
        const auto& [r, c] = changed[static_cast<std::size_t>(i + 1)];
        next_character[static_cast<std::size_t>(i)] =
            is_blank(after.at(r, c)) ? next_character[static_cast<std::size_t>(i + 1)] : i + 1;
    }

    MinimumCost cost;
    cost.changed_cells = changed.size();
    Pen pen = before.pen;
    int row = before.cursor_row;
    int column = before.cursor_column;
    bool known = true;
    bool wrapped = false; // after the last column: the next character goes to the next row's start
    int last_changed_row = -1;
    int last_changed_column = -1;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        const auto [r, c] = changed[i];
        const Cell& wanted = after.at(r, c);
        if (wrapped) {
            // Only the next row's first cell is reached for nothing; relative moves from a pending
            // wrap differ between terminals, so anything else is a CUP.
            if (!(r == row + 1 && c == 0)) cost.bytes += cursor_move_bytes(0, 0, false, r, c);
        } else if (!(known && row == r && column == c)) {
            std::size_t move = cursor_move_bytes(row, column, known, r, c);
            if (known && row == r && last_changed_row == r && column == last_changed_column + 1) {
                // The unchanged cells in between, written again with the pen in hand.
                std::size_t bridge = 0;
                for (int g = column; g < c && bridge < move; ++g) {
                    const Cell& kept = after.at(r, g);
                    bridge = pen_draws(pen, kept) ? bridge + utf8_length(kept.character) : unreachable;
                }
                move = std::min(move, bridge);
            }
            cost.bytes += move;
        }
        if (!pen_draws(pen, wanted)) {
            std::size_t sgr = sgr_bytes(pen, wanted);
            Pen next_pen = pen_after(pen, wanted);
            if (!needs_of(wanted).foreground && next_character[i] >= 0) {
                const auto [nr, nc] = changed[static_cast<std::size_t>(next_character[i])];
                const Cell& coming = after.at(nr, nc);
                Pen combined = wanted.pen;
                combined.foreground = coming.pen.foreground;
                combined.bold = coming.pen.bold;
                combined.italic = coming.pen.italic;
                combined.blink = coming.pen.blink;
                const std::size_t at_once = sgr_bytes(pen, Cell{U'x', combined}) + sgr_bytes(combined, coming);
                if (at_once < sgr + sgr_bytes(next_pen, coming)) {
                    sgr = sgr_bytes(pen, Cell{U'x', combined});
                    next_pen = combined;
                }
            }
            cost.bytes += sgr;
            pen = next_pen;
        }
        cost.bytes += utf8_length(wanted.character);
        last_changed_row = r;
        last_changed_column = c;
        row = r;
        column = c + 1;
        known = true;
        wrapped = column == after.columns && r + 1 < after.rows;
        if (column == after.columns) {
            column = after.columns - 1;
            known = wrapped; // at the screen's very end the terminal would scroll: move away first
        }
    }
    if (after.cursor_visible != before.cursor_visible) cost.bytes += 6;
    if (after.cursor_visible) {
        cost.bytes += wrapped ? cursor_move_bytes(0, 0, false, after.cursor_row, after.cursor_column)
                              : cursor_move_bytes(row, column, known, after.cursor_row, after.cursor_column);
    }
    return cost;
}

} // namespace bench
