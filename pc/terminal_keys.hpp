// Terminal input as BIOS key words.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

namespace pc {

// One result of curses' get_wch: a character (is_key_code false) or a
// curses key code (KEY_UP, KEY_F(1), ...). nullopt for input that no PC key
// gives.
std::optional<uint16_t> key_word_from_terminal(bool is_key_code, uint32_t code);

// What the keypad sends in the terminal's application keypad mode (which the
// display turns on with the cursor keys), and the key word of that keypad key
// with Num Lock on: the digit or sign with the keypad key's scan code.
struct KeypadKey {
    const char* sequence;
    uint16_t word;
};
extern const std::array<KeypadKey, 16> application_keypad;
// The curses key code given to application_keypad[index], above curses' own codes.
int application_keypad_code(std::size_t index);

// Esc followed at once by ch, the way terminals send Alt+ch.
std::optional<uint16_t> alt_key_word_from_terminal(uint32_t ch);

} // namespace pc
