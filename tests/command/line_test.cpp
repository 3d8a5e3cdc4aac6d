// The DOS split of a command line.
#include "command/line.hpp"

#include <gtest/gtest.h>

namespace {

// Flattens the words into plain strings, with switches marked by a prefix, so one vector
// comparison checks text, order and kind.
std::vector<std::string> words(const command::Line& line)
{
    std::vector<std::string> out;
    for (const command::Word& word : line.words) out.push_back((word.is_switch ? "switch " : "") + word.text);
    return out;
}

TEST(SplitLine, DosSeparatorsAndSwitches)
{
    struct Case {
        const char* text;
        const char* name;
        std::vector<std::string> words;
    };
    // A slash both ends a word and begins a switch: "a/b c" gives a, then switch /b, then c.
    const Case cases[] = {
        {"copy c:\\qb4rvx.8@z  c:\\config.sys", "COPY", {"c:\\qb4rvx.8@z", "c:\\config.sys"}},
        {"  Copy\ta,b;c=d ", "COPY", {"a", "b", "c", "d"}},
        {"copy a/b c", "COPY", {"a", "switch /b", "c"}},
        {"dir/w/p", "DIR", {"switch /w", "switch /p"}},
        {"copy $(x) `y` a&b", "COPY", {"$(x)", "`y`", "a&b"}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const command::Line line = command::split_line(c.text);
        EXPECT_EQ(line.name, c.name);
        EXPECT_EQ(words(line), c.words);
    }
    // The tail is unsplit: of the two blanks only the first is dropped, and the semicolon stays.
    EXPECT_EQ(command::split_line("echo  a;b").tail, " a;b");
}

} // namespace
