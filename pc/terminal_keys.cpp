#include "pc/terminal_keys.hpp"
#include "pc/cp437.hpp"
#include "pc/key_words.hpp"

#include <array>
#include <curses.h>
#include <span>

namespace pc {
namespace {

struct Decoding {
    uint32_t code; // a character, or a curses key code
    uint16_t word;
};

std::optional<uint16_t> look_up(std::span<const Decoding> table, uint32_t code)
{
    for (const Decoding& entry : table) {
        if (entry.code == code) return entry.word;
    }
    return std::nullopt;
}

// The control characters whose PC key is not Ctrl with the letter they stand
// for. Ctrl+J is a key of its own on a PC (240Ah), as Ctrl+M is not: the
// terminal's Enter sends CR.
const std::array<Decoding, 10> control_characters = {{
    {0x7F, keys::BACKSPACE}, // terminals send DEL or ^H for the Backspace key
    {0x08, keys::BACKSPACE},
    {0x09, keys::TAB},
    {0x0D, keys::ENTER},
    {0x1B, keys::ESC},
    {0x00, 0x0300}, // Ctrl+2
    {0x1C, *keys::ctrl('\\')},
    {0x1D, *keys::ctrl(']')},
    {0x1E, 0x071E}, // Ctrl+6
    {0x1F, 0x0C1F}, // Ctrl+-
}};

// curses' names for the cursor and editing keys; the keypad corners (A1, A3,
// C1, C3) are the keys they stand on.
const std::array<Decoding, 17> key_codes = {{
    {KEY_UP, keys::UP},         {KEY_DOWN, keys::DOWN},       {KEY_LEFT, keys::LEFT},
    {KEY_RIGHT, keys::RIGHT},   {KEY_HOME, keys::HOME},       {KEY_A1, keys::HOME},
    {KEY_END, keys::END},       {KEY_C1, keys::END},          {KEY_PPAGE, keys::PGUP},
    {KEY_A3, keys::PGUP},       {KEY_NPAGE, keys::PGDN},      {KEY_C3, keys::PGDN},
    {KEY_IC, keys::INSERT},     {KEY_DC, keys::DELETE},       {KEY_BACKSPACE, keys::BACKSPACE},
    {KEY_ENTER, keys::ENTER},   {KEY_BTAB, keys::SHIFT_TAB},
}};

std::optional<uint16_t> from_character(uint32_t ch)
{
    if (const std::optional<uint16_t> word = look_up(control_characters, ch)) return word;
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
    return look_up(key_codes, code);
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
