// The key words of INT 16h AH=00h for a US keyboard: scan code in the high
// byte, character in the low byte (0 for function and cursor keys).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pc::keys {

constexpr uint16_t ENTER = 0x1C0D;
constexpr uint16_t ESC = 0x011B;
constexpr uint16_t BACKSPACE = 0x0E08;
constexpr uint16_t TAB = 0x0F09;
constexpr uint16_t SHIFT_TAB = 0x0F00;
constexpr uint16_t SPACE = 0x3920;
constexpr uint16_t HOME = 0x4700;
constexpr uint16_t UP = 0x4800;
constexpr uint16_t PGUP = 0x4900;
constexpr uint16_t LEFT = 0x4B00;
constexpr uint16_t RIGHT = 0x4D00;
constexpr uint16_t END = 0x4F00;
constexpr uint16_t DOWN = 0x5000;
constexpr uint16_t PGDN = 0x5100;
constexpr uint16_t INSERT = 0x5200;
constexpr uint16_t DELETE = 0x5300;

// F1..F12 (n = 1..12); shifted, F1..F12 with Shift held.
uint16_t function_key(int n);
uint16_t shifted_function_key(int n);

// A printable ASCII character (20h..7Eh) as typed, with Shift where the US
// layout needs it.
std::optional<uint16_t> for_character(char ch);
// Ctrl with a letter (either case) or one of [ \ ] : the control character
// and the key's scan code.
std::optional<uint16_t> ctrl(char ch);
// Alt with a letter (either case): the scan code and character 0.
std::optional<uint16_t> alt(char letter);

// The keys a key script names, case-insensitively ("Enter", "PgDn", "F12").
struct NamedKey {
    std::string_view name;
    uint16_t word;
};
std::span<const NamedKey> named_keys();
std::optional<uint16_t> by_name(std::string_view name);

} // namespace pc::keys
