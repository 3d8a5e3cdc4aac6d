/*
 * Checks how terminal input turns into PC key words, which hold the scan code in the high byte and
 * the character in the low byte. One function takes a value and a flag that tells plain characters
 * from curses key codes; a second handles a letter that followed Esc. Input with no PC equivalent
 * gives nullopt, not a zero word.
 */
#include "pc/terminal_keys.hpp"

#include <curses.h>
#include <iterator>
#include <string>
#include <gtest/gtest.h>

namespace {

TEST(TerminalKeys, CharactersFromTheTerminal)
{
    const struct {
        uint32_t ch;
        std::optional<uint16_t> word;
    } cases[] = {
        {0x7F, 0x0E08}, {0x08, 0x0E08}, // Backspace, whichever the terminal sends
        {0x0D, 0x1C0D}, {0x0A, 0x240A}, // Enter sends CR; LF is Ctrl+J
        {0x09, 0x0F09}, {0x1B, 0x011B},
        {0x01, 0x1E01}, {0x03, 0x2E03}, {0x1A, 0x2C1A}, {0x1C, 0x2B1C}, {0x1D, 0x1B1D},
        {0x00, 0x0300}, {0x1E, 0x071E}, {0x1F, 0x0C1F}, // Ctrl+2, Ctrl+6, Ctrl+-
        {' ', 0x3920},  {'a', 0x1E61},  {'A', 0x1E41},  {'\\', 0x2B5C}, {':', 0x273A},
        {0xE9, 0x0082},  // é is 82h in the PC's character set
        {0x20AC, std::nullopt}, // the euro sign is not
    };
    // The false flag marks c.ch as a character, not a curses code. 'a' and 'A' share scan code 1Eh
    // and differ only in the low byte: 1E61h and 1E41h.
    for (const auto& c : cases) EXPECT_EQ(pc::key_word_from_terminal(false, c.ch), c.word) << std::hex << c.ch;
}

TEST(TerminalKeys, CursesKeyCodes)
{
    const struct {
        int code;
        std::optional<uint16_t> word;
    } cases[] = {
        {KEY_UP, 0x4800},     {KEY_DOWN, 0x5000},  {KEY_LEFT, 0x4B00},    {KEY_RIGHT, 0x4D00},
        {KEY_HOME, 0x4700},   {KEY_END, 0x4F00},   {KEY_PPAGE, 0x4900},   {KEY_NPAGE, 0x5100},
        {KEY_IC, 0x5200},     {KEY_DC, 0x5300},    {KEY_BACKSPACE, 0x0E08}, {KEY_ENTER, 0x1C0D},
        {KEY_BTAB, 0x0F00},   {KEY_F(1), 0x3B00},  {KEY_F(10), 0x4400},   {KEY_F(11), 0x8500},
        {KEY_F(12), 0x8600},  {KEY_F(13), 0x5400}, {KEY_F(24), 0x8800},   {KEY_A1, 0x4700},
        {KEY_C3, 0x5100},     {KEY_A3, 0x4900},    {KEY_C1, 0x4F00},      {KEY_MOUSE, std::nullopt}, {KEY_F(25), std::nullopt},
    };
    // With the flag true the same function reads the number as a curses code. Keys without a
    // character have a zero low byte, such as 4800h for Up, while Backspace and Enter keep theirs.
    for (const auto& c : cases) {
        EXPECT_EQ(pc::key_word_from_terminal(true, static_cast<uint32_t>(c.code)), c.word) << "key code " << c.code;
    }
}

TEST(TerminalKeys, ApplicationKeypadGivesTheKeypadsKeyWords)
{
    // With Num Lock on a keypad key gives its digit or sign with the scan code of the keypad key:
    // 8 is 4838h, which the menus take for Up, as on a PC.
    const struct {
        const char* sequence;
        uint16_t word;
    } cases[] = {
        {"\033Ox", 0x4838}, {"\033Or", 0x5032}, {"\033Op", 0x5230}, {"\033Oq", 0x4F31}, {"\033Os", 0x5133},
        {"\033Ot", 0x4B34}, {"\033Ou", 0x4C35}, {"\033Ov", 0x4D36}, {"\033Ow", 0x4737}, {"\033Oy", 0x4939},
        {"\033On", 0x532E}, {"\033Oj", 0x372A}, {"\033Ok", 0x4E2B}, {"\033Om", 0x4A2D}, {"\033Oo", 0x352F},
        {"\033OM", 0x1C0D},
    };
    // Equal sizes, together with finding each distinct sequence below, mean that no table entry
    // goes untested. A key added to the table needs a case here.
    ASSERT_EQ(std::size(cases), pc::application_keypad.size());
    for (const auto& c : cases) {
        std::size_t index = 0;
        // Wrapping one side in std::string compares the text; two bare pointers would compare
        // addresses.
        while (index < pc::application_keypad.size() && std::string(pc::application_keypad[index].sequence) != c.sequence)
            ++index;
        // The + 1 skips the Esc byte, so a failure message prints readable text such as "Ox".
        ASSERT_LT(index, pc::application_keypad.size()) << c.sequence + 1;
        const int code = pc::application_keypad_code(index);
        // Codes above KEY_MAX cannot collide with a key curses defines, so the lookup can tell
        // keypad 8 (4838h) from the Up key (4800h).
        EXPECT_GT(code, KEY_MAX) << "no curses key of its own";
        EXPECT_EQ(pc::key_word_from_terminal(true, static_cast<uint32_t>(code)), c.word) << c.sequence + 1;
    }
}

TEST(TerminalKeys, EscThenALetterIsAlt)
{
    // An Alt word has a scan code and a zero character: 2D00h for x. Capital F is accepted as well
    // as small x, but '[' and é have no Alt word.
    EXPECT_EQ(pc::alt_key_word_from_terminal('x'), 0x2D00);
    EXPECT_EQ(pc::alt_key_word_from_terminal('F'), 0x2100);
    EXPECT_EQ(pc::alt_key_word_from_terminal('['), std::nullopt);
    EXPECT_EQ(pc::alt_key_word_from_terminal(0xE9), std::nullopt);
}

} // namespace
