/*
 * Feeds a program's output through libvterm and turns the resulting screen into plain values that
 * can be compared and searched. Bytes go in through feed, which updates the libvterm state behind
 * vt_ and screen_. libvterm calls back into ScreenCallbacks for cursor visibility and for the
 * terminal's answers, which gather in replies_ until taken. A snapshot copies cells, cursor and
 * pen out, so it stays valid after more bytes arrive or the screen is destroyed.
 */
#include "bench/terminal_bench/emulated_screen.hpp"
#include "pc/cp437.hpp"

#include <vterm.h>

namespace bench {
namespace {

Colour colour_of(const VTermColor& c, bool foreground)
{
    // The default test has to come first: libvterm marks a default colour with a flag beside its
    // indexed or RGB type, so the later tests would also accept it. Default foreground and default
    // background both become Kind::standard.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return {};
    if (VTERM_COLOR_IS_INDEXED(&c)) return {Colour::Kind::indexed, c.indexed.idx};
    // Packs the channels as 0xRRGGBB: red 0x12, green 0x34, blue 0x56 give 0x123456.
    return {Colour::Kind::rgb, static_cast<uint32_t>(c.rgb.red) << 16 | static_cast<uint32_t>(c.rgb.green) << 8 | c.rgb.blue};
}

} // namespace

bool is_blank(const Cell& cell) { return cell.character == U' '; }

bool look_alike(const Cell& a, const Cell& b)
{
    if (a.character != b.character) return false;
    // A visible character needs the whole pen equal; the looser comparison below is for blanks.
    if (!is_blank(a)) return a.pen == b.pen;
    // With reverse on, the foreground is what a blank shows.
    const Colour& shown_a = a.pen.reverse ? a.pen.foreground : a.pen.background;
    const Colour& shown_b = b.pen.reverse ? b.pen.foreground : b.pen.background;
    // Reverse is compared even when the shown colours are equal, because the default foreground
    // and the default background are both standard: a reversed default blank and a plain one would
    // otherwise match.
    return shown_a == shown_b && a.pen.reverse == b.pen.reverse && a.pen.underline == b.pen.underline &&
           a.pen.strike == b.pen.strike;
}

// The size check comes first, so the cell loop can index both vectors with one counter. The pen
// for the next character is left out, as it does not show.
bool Snapshot::looks_like(const Snapshot& other) const
{
    if (rows != other.rows || columns != other.columns) return false;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (!look_alike(cells[i], other.cells[i])) return false;
    }
    if (cursor_visible != other.cursor_visible) return false;
    return !cursor_visible || (cursor_row == other.cursor_row && cursor_column == other.cursor_column);
}

// Searches one row at a time, so text that wraps onto the next row is not found.
bool Snapshot::contains(const std::u32string& text) const
{
    for (int row = 0; row < rows; ++row) {
        std::u32string line;
        for (int column = 0; column < columns; ++column) line += at(row, column).character;
        if (line.find(text) != std::u32string::npos) return true;
    }
    return false;
}

std::string Snapshot::row_text(int row) const
{
    std::string out;
    for (int column = 0; column < columns; ++column) pc::append_utf8(out, at(row, column).character);
    return out;
}

struct ScreenCallbacks {
    // Runs inside vterm_input_write and during the reset in the constructor; returning 1 tells
    // libvterm the property was handled.
    static int settermprop(VTermProp prop, VTermValue* value, void* user)
    {
        auto* self = static_cast<EmulatedScreen*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = value->boolean != 0;
        return 1;
    }
    static void output(const char* bytes, size_t length, void* user)
    {
        static_cast<EmulatedScreen*>(user)->replies_.append(bytes, length);
    }
};

// Registers this with libvterm as the callbacks' user pointer, so the object must stay at one
// address, which the deleted copy operations help to keep.
EmulatedScreen::EmulatedScreen(int rows, int columns) : rows_(rows), columns_(columns)
{
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &ScreenCallbacks::output, this);
    screen_ = vterm_obtain_screen(vt_);
    // Static because libvterm keeps the pointer, not a copy. Slots go by position: settermprop is
    // the fourth.
    static const VTermScreenCallbacks callbacks = {
        nullptr, nullptr, nullptr, &ScreenCallbacks::settermprop, nullptr, nullptr, nullptr, nullptr,
    };
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_enable_altscreen(screen_, 1);
    // The reset comes after the callbacks are set, so that the cursor visibility it announces
    // reaches cursor_visible_.
    vterm_screen_reset(screen_, 1);
}

// Frees the screen too, since it belongs to vt_; screen_ must not be freed on its own.
EmulatedScreen::~EmulatedScreen() { vterm_free(vt_); }

void EmulatedScreen::feed(const std::string& bytes)
{
    // A sequence cut off at the end of bytes is kept by libvterm and finished by the next call, so
    // output can be fed in any chunks.
    vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
}

std::string EmulatedScreen::take_replies()
{
    std::string out;
    out.swap(replies_);
    return out;
}

Snapshot EmulatedScreen::snapshot() const
{
    Snapshot s;
    s.rows = rows_;
    s.columns = columns_;
    s.cells.resize(static_cast<std::size_t>(rows_ * columns_));
    for (int row = 0; row < rows_; ++row) {
        for (int column = 0; column < columns_; ++column) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
            Cell& out = s.cells[static_cast<std::size_t>(row * columns_ + column)];
            // A cell never written has 0 as its character and is stored as a space, so it compares
            // as a blank. Combining characters after the first are dropped.
            out.character = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
            out.pen.foreground = colour_of(cell.fg, true);
            out.pen.background = colour_of(cell.bg, false);
            out.pen.bold = cell.attrs.bold;
            out.pen.italic = cell.attrs.italic;
            out.pen.blink = cell.attrs.blink;
            out.pen.reverse = cell.attrs.reverse;
            out.pen.strike = cell.attrs.strike;
            out.pen.underline = static_cast<uint8_t>(cell.attrs.underline);
        }
    }
    VTermState* state = vterm_obtain_state(vt_);
    VTermPos cursor{};
    vterm_state_get_cursorpos(state, &cursor);
    s.cursor_row = cursor.row;
    s.cursor_column = cursor.col;
    s.cursor_visible = cursor_visible_;
    // One union is reused for each attribute, so each result must be copied out before the next
    // query overwrites it.
    VTermValue value{};
    vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &value);
    s.pen.foreground = colour_of(value.color, true);
    vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &value);
    s.pen.background = colour_of(value.color, false);
    vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &value);
    s.pen.bold = value.boolean;
    vterm_state_get_penattr(state, VTERM_ATTR_ITALIC, &value);
    s.pen.italic = value.boolean;
    vterm_state_get_penattr(state, VTERM_ATTR_BLINK, &value);
    s.pen.blink = value.boolean;
    vterm_state_get_penattr(state, VTERM_ATTR_REVERSE, &value);
    s.pen.reverse = value.boolean;
    vterm_state_get_penattr(state, VTERM_ATTR_STRIKE, &value);
    s.pen.strike = value.boolean;
    vterm_state_get_penattr(state, VTERM_ATTR_UNDERLINE, &value);
    s.pen.underline = static_cast<uint8_t>(value.number);
    return s;
}

} // namespace bench
