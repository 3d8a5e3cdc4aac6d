// Terminal input as BIOS key words.
#pragma once
#include <cstdint>
#include <optional>

namespace pc {

// One result of curses' get_wch: a character (is_key_code false) or a
// curses key code (KEY_UP, KEY_F(1), ...). nullopt for input that no PC key
// gives.
std::optional<uint16_t> key_word_from_terminal(bool is_key_code, uint32_t code);

// Esc followed at once by ch, the way terminals send Alt+ch.
std::optional<uint16_t> alt_key_word_from_terminal(uint32_t ch);

} // namespace pc
