// What the interpreter writes to a person's terminal and takes from it: the
// code page's letters in the locale's encoding, never a raw byte above 7Fh.
#include "command/code_page.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <clocale>

namespace {

TEST(CodePage, ATerminalGetsLettersNeverRawHighBytes)
{
    const struct {
        const char* locale;
        std::string bytes;    // code page 850
        std::string shown;
    } cases[] = {
        {"C.UTF-8", "\x90T\x90.TXT", "ÉTÉ.TXT"},
        {"C.UTF-8", "caf\x82", "café"},
        {"C.UTF-8", "\x9B[2J", "ø[2J"}, // 9Bh is ø here, not the terminal's CSI
        {"C.UTF-8", "ABC", "ABC"},
        {"C", "caf\x82 \x9B", "caf? ?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        scratch::EnvVar locale("LC_ALL", c.locale);
        command::take_terminal_encoding();
        EXPECT_EQ(command::for_terminal(c.bytes), c.shown);
    }
    std::setlocale(LC_CTYPE, "C");
}

TEST(CodePage, AUtf8LineIsTakenIntoTheCodePage)
{
    scratch::EnvVar locale("LC_ALL", "C.UTF-8");
    command::take_terminal_encoding();
    EXPECT_EQ(command::from_terminal("type c:\\été.txt"), "type c:\\\x82t\x82.txt");
    EXPECT_EQ(command::from_terminal("dir c:\\"), std::nullopt);               // nothing to convert
    EXPECT_EQ(command::from_terminal("type c:\\\x82t\x82.txt"), std::nullopt); // code page bytes already
    EXPECT_EQ(command::from_terminal("type 日本.txt"), std::nullopt);           // no such letters in the code page
    std::setlocale(LC_CTYPE, "C");
}

} // namespace
