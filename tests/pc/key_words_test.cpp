/*
 * Checks the lookups that turn key names, characters and Ctrl or Alt chords into 16-bit key words.
 * The high byte is the scan code and the low byte the character, or zero for keys that have none.
 * What has no word comes back as nullopt.
 */
#include "pc/key_words.hpp"

#include <gtest/gtest.h>
#include <cctype>
#include <string>

namespace {

namespace keys = pc::keys;

TEST(KeyWords, TheKeysTheProgramReadsByName)
{
    const struct {
        const char* name;
        uint16_t word;
    } cases[] = {
        {"Enter", 0x1C0D}, {"Esc", 0x011B},  {"Backspace", 0x0E08}, {"Tab", 0x0F09},   {"Space", 0x3920},
        {"Home", 0x4700},  {"Up", 0x4800},   {"PgUp", 0x4900},      {"Left", 0x4B00},  {"Right", 0x4D00},
        {"End", 0x4F00},   {"Down", 0x5000}, {"PgDn", 0x5100},      {"Insert", 0x5200}, {"Delete", 0x5300},
        {"F1", 0x3B00},    {"F2", 0x3C00},   {"F10", 0x4400},       {"F11", 0x8500},   {"F12", 0x8600},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keys::by_name(c.name), c.word) << c.name;
        std::string shouted = c.name;
        // toupper is undefined for most negative values, hence the cast to unsigned char first.
        for (char& ch : shouted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(keys::by_name(shouted), c.word) << shouted;
    }
    EXPECT_EQ(keys::by_name("F13"), std::nullopt);
    EXPECT_EQ(keys::by_name("Ente"), std::nullopt);
    // The 15 names above that are not function keys and F1 to F12 add up to 27. A key added to the
    // list changes this count.
    EXPECT_EQ(keys::named_keys().size(), 27u);
}

TEST(KeyWords, FunctionKeysPlainAndShifted)
{
    // F1 to F10 have consecutive scan codes: F10 is 0x3B00 + 9 * 0x100 = 0x4400. F11 and F12 lie
    // outside that run, so they are checked apart from the loop.
    for (int n = 1; n <= 10; ++n) {
        EXPECT_EQ(keys::function_key(n), 0x3B00 + (n - 1) * 0x100) << "F" << n;
        EXPECT_EQ(keys::shifted_function_key(n), 0x5400 + (n - 1) * 0x100) << "Shift+F" << n;
    }
    EXPECT_EQ(keys::function_key(12), 0x8600);
    EXPECT_EQ(keys::shifted_function_key(11), 0x8700);
}

TEST(KeyWords, CharactersCarryTheScanCodeOfTheirKey)
{
    const struct {
        char ch;
        uint16_t word;
    } cases[] = {
        {'a', 0x1E61}, {'A', 0x1E41}, {'z', 0x2C7A}, {'Q', 0x1051}, {'1', 0x0231}, {'!', 0x0221}, {'0', 0x0B30},
        {')', 0x0B29}, {'@', 0x0340}, {'^', 0x075E}, {'-', 0x0C2D}, {'_', 0x0C5F}, {'=', 0x0D3D}, {'+', 0x0D2B},
        {'[', 0x1A5B}, {'{', 0x1A7B}, {';', 0x273B}, {':', 0x273A}, {'\'', 0x2827}, {'"', 0x2822}, {'`', 0x2960},
        {'~', 0x297E}, {'\\', 0x2B5C}, {'|', 0x2B7C}, {',', 0x332C}, {'<', 0x333C}, {'/', 0x352F}, {'?', 0x353F},
        {' ', 0x3920},
    };
    for (const auto& c : cases) EXPECT_EQ(keys::for_character(c.ch), c.word) << c.ch;
    for (int ch = 0x20; ch < 0x7F; ++ch) {
        const auto word = keys::for_character(static_cast<char>(ch));
        ASSERT_TRUE(word);
        EXPECT_EQ(*word & 0xFF, ch);
        EXPECT_NE(*word >> 8, 0) << "no scan code for " << char(ch);
    }
    EXPECT_EQ(keys::for_character('\t'), std::nullopt);
    EXPECT_EQ(keys::for_character('\x7F'), std::nullopt);
}

TEST(KeyWords, CtrlAndAlt)
{
    // Ctrl keeps the scan code and the low five bits of the character: H is 0x48, which leaves
    // 0x08. Upper and lower case agree, as m gives 0x0D. Alt keeps the scan code and clears the
    // low byte.
    EXPECT_EQ(keys::ctrl('H'), 0x2308);
    EXPECT_EQ(keys::ctrl('m'), 0x320D);
    EXPECT_EQ(keys::ctrl('A'), 0x1E01);
    EXPECT_EQ(keys::ctrl('Z'), 0x2C1A);
    EXPECT_EQ(keys::ctrl('['), 0x1A1B);
    EXPECT_EQ(keys::ctrl('\\'), 0x2B1C);
    EXPECT_EQ(keys::ctrl(']'), 0x1B1D);
    EXPECT_EQ(keys::ctrl('1'), std::nullopt);
    EXPECT_EQ(keys::alt('x'), 0x2D00);
    EXPECT_EQ(keys::alt('Q'), 0x1000);
    EXPECT_EQ(keys::alt('['), std::nullopt);
}

} // namespace
