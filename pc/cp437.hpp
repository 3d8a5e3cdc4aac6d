// Code page 437, the PC character set, as the host shows it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace pc {

// The Unicode character for a byte of video memory; 00h is a space, the
// control range 01h..1Fh and 7Fh show their glyphs as the PC's ROM font draws them.
char32_t cp437_to_unicode(uint8_t byte);

// The byte whose glyph is ch, if code page 437 has it (00h is never returned
// for a space).
std::optional<uint8_t> unicode_to_cp437(char32_t ch);

// Appends ch as UTF-8; anything outside Unicode becomes U+FFFD.
void append_utf8(std::string& out, char32_t ch);

// For terminals without Unicode: either a character of the terminal's
// line-drawing set, named by its VT100 code ('q' horizontal line, 'l' upper
// left corner, ... as curses' acs_map is indexed), or the nearest ASCII
// character.
struct NarrowGlyph {
    enum class Kind { ascii, line_drawing };
    Kind kind;
    char ch;
};
NarrowGlyph cp437_to_narrow(uint8_t byte);

} // namespace pc
