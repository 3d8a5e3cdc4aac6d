/*
 * Checks how parse_key_script turns text into 16-bit key words, with the scan code in the high
 * byte and the character in the low one. Tokens are split at blanks and line ends; each is a key
 * name, a chord, a single character, a quoted string typed character by character, or a hex word.
 * A bad token yields an error and no keys.
 */
#include "pc/key_script.hpp"

#include <gtest/gtest.h>

namespace {

using Keys = std::vector<uint16_t>;

TEST(KeyScript, EachKindOfToken)
{
    // After C++ unescaping, one script holds "c:\new" in quotes. Its backslash is typed as a key
    // of its own, 0x2B5C, followed by n, so \n is no line break there.
    const struct {
        const char* text;
        Keys keys;
    } cases[] = {
        {"Enter esc BACKSPACE tab Space", {0x1C0D, 0x011B, 0x0E08, 0x0F09, 0x3920}},
        {"Delete Insert Home End PgUp PgDn", {0x5300, 0x5200, 0x4700, 0x4F00, 0x4900, 0x5100}},
        {"Up Down Left Right F1 f12", {0x4800, 0x5000, 0x4B00, 0x4D00, 0x3B00, 0x8600}},
        {"Ctrl+H ctrl+m CTRL+[ Alt+x alt+Q", {0x2308, 0x320D, 0x1A1B, 0x2D00, 0x1000}},
        {"y N \\ 1 \" #", {0x1579, 0x314E, 0x2B5C, 0x0231, 0x2822}}, // a lone '#' opens a comment
        {"\"c:\\new\"", {0x2E63, 0x273A, 0x2B5C, 0x316E, 0x1265, 0x1177}},
        {"\"a b#\"", {0x1E61, 0x3920, 0x3062, 0x0423}}, // blanks and '#' inside quotes are typed
        {"\"\"", {}},
        {"0x1C0D 0X011b 0x7", {0x1C0D, 0x011B, 0x0007}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const pc::KeyScript script = pc::parse_key_script(c.text);
        EXPECT_TRUE(script.ok()) << c.text << ": " << script.error;
        EXPECT_EQ(script.keys, c.keys) << c.text;
    }
}

TEST(KeyScript, CommentsAndLayout)
{
    const pc::KeyScript script = pc::parse_key_script("# open the help\n  F1\tEsc   # and close it\r\nDown # Enter\n");
    EXPECT_TRUE(script.ok()) << script.error;
    // The extra parentheses keep the commas in the braces from splitting the macro arguments.
    EXPECT_EQ(script.keys, (Keys{0x3B00, 0x011B, 0x5000}));

    // A comment starts a token, not in the middle of one.
    EXPECT_EQ(pc::parse_key_script("Down#x").error, "key script line 1: unknown key \"Down#x\"");
}

TEST(KeyScript, BadTokensAreNamedWithTheirLine)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"Enter\nF13", "key script line 2: unknown key \"F13\""},
        {"Esc Ctrl+1", "key script line 1: unknown key \"Ctrl+1\""},
        {"Alt+[", "key script line 1: unknown key \"Alt+[\""},
        {"Ctrl+", "key script line 1: unknown key \"Ctrl+\""},
        {"0x", "key script line 1: unknown key \"0x\""},
        {"0x12345", "key script line 1: unknown key \"0x12345\""},
        {"0xZZ", "key script line 1: unknown key \"0xZZ\""},
        {"\xC3\xA9", "key script line 1: unknown key \"\xC3\xA9\""},
        {"\n\n\"open ended\nEnter", "key script line 3: unterminated string \"\"open ended\""},
        {"\"ab\"cd", "key script line 1: text after the closing quote in \"\"ab\"cd\""},
        {"\"caf\xC3\xA9\"", "key script line 1: not printable ASCII in \"\"caf\xC3\xA9\"\""},
    };
    for (const auto& c : cases) {
        const pc::KeyScript script = pc::parse_key_script(c.text);
        EXPECT_EQ(script.error, c.error) << c.text;
        // Keys parsed before the error are dropped too: Enter comes before F13 in the first row,
        // yet nothing is returned.
        EXPECT_TRUE(script.keys.empty()) << c.text;
    }
}

} // namespace
