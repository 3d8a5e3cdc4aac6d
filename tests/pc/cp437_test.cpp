/*
 * Checks the code page 437 conversions: byte to Unicode and back, Unicode to UTF-8, and byte to
 * the reduced set for narrow terminals. Tables pin chosen values, and loops over the byte range
 * check rules that hold beyond them, such as a unique glyph for each nonzero byte and printable
 * ASCII for bytes outside the box-drawing range.
 */
#include "pc/cp437.hpp"

#include <gtest/gtest.h>
#include <set>

namespace {

TEST(Cp437, NamedGlyphs)
{
    const struct {
        uint8_t byte;
        char32_t glyph;
    } cases[] = {
        {0x00, U' '},      {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x0D, U'\u266A'}, {0x1F, U'\u25BC'},
        {0x20, U' '},      {0x41, U'A'},      {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'},
        {0x9E, U'\u20A7'}, {0xB0, U'\u2591'}, {0xB1, U'\u2592'}, {0xB2, U'\u2593'}, {0xB3, U'\u2502'},
        {0xBA, U'\u2551'}, {0xBB, U'\u2557'}, {0xBC, U'\u255D'}, {0xC4, U'\u2500'}, {0xC8, U'\u255A'},
        {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xD9, U'\u2518'}, {0xDA, U'\u250C'}, {0xDB, U'\u2588'},
        {0xDF, U'\u2580'}, {0xE1, U'\u00DF'}, {0xE6, U'\u00B5'}, {0xFA, U'\u00B7'}, {0xFE, U'\u25A0'},
        {0xFF, U'\u00A0'},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::cp437_to_unicode(c.byte), c.glyph) << "byte " << int(c.byte);
}

// A slip in the table shows up as a duplicate or a control character.
TEST(Cp437, EveryByteButZeroHasItsOwnPrintableGlyph)
{
    std::set<char32_t> seen;
    // Byte 0 is left out because it shows as a space like 0x20, which would count as a repeat and
    // could not be mapped back to both. The counter is an int, as a uint8_t would wrap at 255 and
    // never end the loop.
    for (int byte = 1; byte < 256; ++byte) {
        const char32_t glyph = pc::cp437_to_unicode(static_cast<uint8_t>(byte));
        EXPECT_FALSE(glyph < 0x20 || (glyph >= 0x7F && glyph < 0xA0)) << "byte " << byte;
        EXPECT_TRUE(seen.insert(glyph).second) << "byte " << byte << " repeats a glyph";
        EXPECT_EQ(pc::unicode_to_cp437(glyph), byte);
    }
    EXPECT_EQ(pc::unicode_to_cp437(U'\u20AC'), std::nullopt);
}

TEST(Cp437, Utf8Encoding)
{
    // U+00E9 splits into 00011 and 101001, giving C3 A9; U+07FF is the last value that fits two
    // bytes. Values that are no character come out as EF BF BD, the encoding of U+FFFD.
    const struct {
        char32_t ch;
        std::string bytes;
    } cases[] = {
        {U'A', "A"},
        {U'\u00E9', "\xC3\xA9"},
        {U'\u07FF', "\xDF\xBF"},
        {U'\u2591', "\xE2\x96\x91"},
        {U'\U0001F600', "\xF0\x9F\x98\x80"},
        {char32_t{0xD800}, "\xEF\xBF\xBD"},   // a lone surrogate is no character
        {char32_t{0x110000}, "\xEF\xBF\xBD"}, // beyond Unicode
    };
    for (const auto& c : cases) {
        std::string out = "x";
        pc::append_utf8(out, c.ch);
        EXPECT_EQ(out, "x" + c.bytes) << "U+" << std::hex << uint32_t(c.ch);
    }
}

TEST(Cp437, NarrowTerminalsDrawBoxesWithTheLineSet)
{
    // Single and double lines share letters, so 0xDA and 0xC9 both become l.
    const struct {
        uint8_t byte;
        char line;
    } cases[] = {
        {0xDA, 'l'}, {0xBF, 'k'}, {0xC0, 'm'}, {0xD9, 'j'}, {0xC4, 'q'}, {0xB3, 'x'}, // single
        {0xC9, 'l'}, {0xBB, 'k'}, {0xC8, 'm'}, {0xBC, 'j'}, {0xCD, 'q'}, {0xBA, 'x'}, // double
        {0xC3, 't'}, {0xB4, 'u'}, {0xC2, 'w'}, {0xC1, 'v'}, {0xC5, 'n'}, {0xCE, 'n'}, // tees and crosses
    };
    for (const auto& c : cases) {
        const pc::NarrowGlyph glyph = pc::cp437_to_narrow(c.byte);
        EXPECT_EQ(glyph.kind, pc::NarrowGlyph::Kind::line_drawing) << "byte " << int(c.byte);
        EXPECT_EQ(glyph.ch, c.line) << "byte " << int(c.byte);
    }
}

TEST(Cp437, NarrowTerminalsShowTheRestAsPrintableAscii)
{
    for (int byte = 0; byte < 256; ++byte) {
        const pc::NarrowGlyph glyph = pc::cp437_to_narrow(static_cast<uint8_t>(byte));
        // The box characters are one unbroken run of 40 bytes, including the mixed single and
        // double joints the table above does not list.
        const bool box = byte >= 0xB3 && byte <= 0xDA;
        EXPECT_EQ(glyph.kind == pc::NarrowGlyph::Kind::line_drawing, box) << "byte " << byte;
        if (!box) {
            EXPECT_TRUE(glyph.ch >= 0x20 && glyph.ch < 0x7F) << "byte " << byte;
        }
    }
    const struct {
        uint8_t byte;
        char ascii;
    } cases[] = {{0x00, ' '}, {0x41, 'A'}, {0x82, 'e'}, {0xB0, '.'}, {0xB2, '#'}, {0xDB, '#'}, {0xF1, '+'}, {0xFF, ' '}};
    for (const auto& c : cases) EXPECT_EQ(pc::cp437_to_narrow(c.byte).ch, c.ascii) << "byte " << int(c.byte);
}

} // namespace
