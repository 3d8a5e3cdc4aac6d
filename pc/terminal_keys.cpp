#include "pc/terminal_keys.hpp"
#include "pc/cp437.hpp"
#include "pc/key_words.hpp"

#include <curses.h>

namespace pc {
namespace {

std::optional<uint16_t> from_character(uint32_t ch)
{
    switch (ch) {
    // Terminals send DEL or ^H for the Backspace key.
    case 0x7F:
    case 0x08:
        return keys::BACKSPACE;
    case 0x09:
        return keys::TAB;
    case 0x0D:
        return keys::ENTER;
    // Ctrl+J is a key of its own on a PC (240Ah), as Ctrl+M is not: the terminal's Enter sends CR.
    case 0x1B:
        return keys::ESC;
    case 0x00:
        return uint16_t{0x0300};
    case 0x1C:
        return keys::ctrl('\\');
    case 0x1D:
        return keys::ctrl(']');
    case 0x1E:
        return uint16_t{0x071E};
    case 0x1F:
        return uint16_t{0x0C1F};
    default:
        break;
    }
    if (ch < 0x20) return keys::ctrl(static_cast<char>('@' + ch));
    if (ch < 0x7F) return keys::for_character(static_cast<char>(ch));
    // Characters of code page 437 typed on the host arrive as if entered on the keypad with Alt.
    if (const auto byte = unicode_to_cp437(static_cast<char32_t>(ch)); byte && *byte >= 0x80) return *byte;
    return std::nullopt;
}

std::optional<uint16_t> from_key_code(uint32_t code)
{
    const int key = static_cast<int>(code);
    if (key >= application_keypad_code(0) && key < application_keypad_code(application_keypad.size())) {
        return application_keypad[static_cast<std::size_t>(key - application_keypad_code(0))].word;
    }
    if (key >= KEY_F(1) && key <= KEY_F(12)) return keys::function_key(key - KEY_F0);
    if (key >= KEY_F(13) && key <= KEY_F(24)) return keys::shifted_function_key(key - KEY_F(12));
    switch (key) {
    case KEY_UP:
        return keys::UP;
    case KEY_DOWN:
        return keys::DOWN;
    case KEY_LEFT:
        return keys::LEFT;
    case KEY_RIGHT:
        return keys::RIGHT;
    case KEY_HOME:
    case KEY_A1:
        return keys::HOME;
    case KEY_END:
    case KEY_C1:
        return keys::END;
    case KEY_PPAGE:
    case KEY_A3:
        return keys::PGUP;
    case KEY_NPAGE:
    case KEY_C3:
        return keys::PGDN;
    case KEY_IC:
        return keys::INSERT;
    case KEY_DC:
        return keys::DELETE;
    case KEY_BACKSPACE:
        return keys::BACKSPACE;
    case KEY_ENTER:
        return keys::ENTER;
    case KEY_BTAB:
        return keys::SHIFT_TAB;
    default:
        return std::nullopt;
    }
}

} // namespace

const std::array<KeypadKey, 16> application_keypad = {{
    {"\033Op", 0x5230}, {"\033Oq", 0x4F31}, {"\033Or", 0x5032}, {"\033Os", 0x5133},
    {"\033Ot", 0x4B34}, {"\033Ou", 0x4C35}, {"\033Ov", 0x4D36}, {"\033Ow", 0x4737},
    {"\033Ox", 0x4838}, {"\033Oy", 0x4939}, {"\033On", 0x532E}, {"\033Oj", 0x372A},
    {"\033Ok", 0x4E2B}, {"\033Om", 0x4A2D}, {"\033Oo", 0x352F}, {"\033OM", 0x1C0D},
}};

int application_keypad_code(std::size_t index) { return KEY_MAX + 1 + static_cast<int>(index); }

std::optional<uint16_t> key_word_from_terminal(bool is_key_code, uint32_t code)
{
    return is_key_code ? from_key_code(code) : from_character(code);
}

std::optional<uint16_t> alt_key_word_from_terminal(uint32_t ch)
{
    if (ch > 0x7F) return std::nullopt;
    return keys::alt(static_cast<char>(ch));
}

} // namespace pc
