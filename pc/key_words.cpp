/*
 * Builds 16-bit key words from characters, names and function key numbers. Printable characters,
 * Ctrl and Alt share one scan code table indexed from 20h and differ in the low byte: the
 * character, its control code or 0. Named keys come ready-made from a second table, while function
 * key words are computed. A lookup that finds nothing returns nullopt, which lets single_key try
 * its next form.
 */
#include "pc/key_words.hpp"

#include <array>
#include <cctype>

namespace pc::keys {
namespace {

// Scan codes of the US layout for 20h..7Eh, as the unshifted or shifted key
// that produces the character.
constexpr std::array<uint8_t, 95> ascii_scan_codes = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, // space ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35, // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, // 0..7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35, // 8 9 : ; < = > ?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, // @ A..G
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, // H..O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, // P..W
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C, // X Y Z [ \ ] ^ _
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, // ` a..g
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, // h..o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, // p..w
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,       // x y z { | } ~
};

uint16_t word(uint8_t scan, uint8_t ch) { return static_cast<uint16_t>(scan << 8 | ch); }

// The count must match the list: a larger one would leave entries with an empty name, which
// by_name would match to an empty string.
constexpr std::array<NamedKey, 27> names = {{
    {"Enter", ENTER},   {"Esc", ESC},     {"Backspace", BACKSPACE}, {"Tab", TAB},     {"Space", SPACE},
    {"Delete", DELETE}, {"Insert", INSERT}, {"Home", HOME},         {"End", END},     {"PgUp", PGUP},
    {"PgDn", PGDN},     {"Up", UP},       {"Down", DOWN},           {"Left", LEFT},   {"Right", RIGHT},
    {"F1", 0x3B00},     {"F2", 0x3C00},   {"F3", 0x3D00},           {"F4", 0x3E00},   {"F5", 0x3F00},
    {"F6", 0x4000},     {"F7", 0x4100},   {"F8", 0x4200},           {"F9", 0x4300},   {"F10", 0x4400},
    {"F11", 0x8500},    {"F12", 0x8600},
}};

bool same_name(std::string_view a, std::string_view b)
{
    // Equal lengths keep F1 from matching F10 and keep the index inside both names.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

uint16_t function_key(int n)
{
    // F11 and F12 do not follow on from F10: n = 10 gives 4400h, n = 11 gives 8500h. The number is
    // not checked, so callers keep to 1..12.
    if (n >= 11) return word(static_cast<uint8_t>(0x85 + n - 11), 0);
    return word(static_cast<uint8_t>(0x3B + n - 1), 0);
}

uint16_t shifted_function_key(int n)
{
    if (n >= 11) return word(static_cast<uint8_t>(0x87 + n - 11), 0);
    return word(static_cast<uint8_t>(0x54 + n - 1), 0);
}

std::optional<uint16_t> for_character(char ch)
{
    const auto byte = static_cast<unsigned char>(ch);
    // Keeps the table index within 0..94. For 'A', 41h, entry 21h is 1Eh, so the word is 1E41h.
    if (byte < 0x20 || byte > 0x7E) return std::nullopt;
    return word(ascii_scan_codes[byte - 0x20], byte);
}

std::optional<uint16_t> ctrl(char ch)
{
    const auto byte = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(ch)));
    const bool letter = byte >= 'A' && byte <= 'Z';
    if (!letter && byte != '[' && byte != '\\' && byte != ']') return std::nullopt;
    // The low five bits make the control code: Ctrl+C is 43h, so 03h with scan code 2Eh, 2E03h.
    return word(ascii_scan_codes[byte - 0x20], static_cast<uint8_t>(byte & 0x1F));
}

std::optional<uint16_t> alt(char letter)
{
    const auto byte = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(letter)));
    if (byte < 'A' || byte > 'Z') return std::nullopt;
    return word(ascii_scan_codes[byte - 0x20], 0);
}

// The table lives as long as the program, so the span never dangles.
std::span<const NamedKey> named_keys() { return names; }

std::optional<uint16_t> by_name(std::string_view name)
{
    for (const NamedKey& key : names) {
        if (same_name(key.name, name)) return key.word;
    }
    return std::nullopt;
}

} // namespace pc::keys
