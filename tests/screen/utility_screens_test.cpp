/*
 * Checks the ready-made screens built on windows and text output: the centred text box, the
 * message box, the title bar and markup text. Boxes block until a key arrives, so tests queue the
 * key first and look at the open box through the present observer. Lists of lines end at an empty
 * string.
 */
#include "screen/utility_screens.hpp"

#include "screen/text_screen.hpp"
#include "support/screen_cells.hpp"

#include <gtest/gtest.h>

using namespace test_support;

class UtilityScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh_screen();
        // With the opening animation off, the frames presented show no growing outlines. The flag
        // is global, so TearDown sets it again.
        window_explode = 0;
    }
    void TearDown() override { window_explode = 0xFFFF; }
};

TEST_F(UtilityScreens, CentredTextBoxSizesItselfToItsLines)
{
    struct Case {
        std::vector<const char*> lines;
        int left, top, right, bottom;
        std::vector<std::pair<int, int>> line_positions; // column, row of each line
    };
    // Right minus left is the longest line plus 6, and bottom minus top is the number of lines
    // plus 4, centred with halves rounded down. Ten characters give 16, so left is (80 - 16) / 2 =
    // 32. The seven-letter line is centred under the ten-letter one: 35 + 3 / 2 = 36.
    const Case cases[] = {
        {{"0123456789", ""}, 32, 10, 48, 15, {{35, 12}}},
        {{"0123456789", "abcdefg", ""}, 32, 9, 48, 15, {{35, 11}, {36, 12}}},
        {{""}, 37, 10, 43, 14, {}},
        {{"0123456789", "", "never shown", ""}, 32, 10, 48, 15, {{35, 12}}},
    };
    for (const Case& c : cases) {
        fresh_screen();
        std::vector<uint16_t> inside;
        // The box is on the screen while it waits for its key; look at it then.
        keyboard().push_key(pc::keys::ENTER);
        // Each present overwrites the snapshot, so the last one shown is kept.
        pc::set_present_observer([&] { inside = snapshot(); });
        const uint16_t key = open_text_box(-1, -1, c.lines.data(), scheme_of(SCHEME_MESSAGE), frame_styles[FRAME_DOUBLE], "");
        // The observer refers to a variable local to this pass of the loop, so it must be removed
        // before that variable goes away.
        pc::set_present_observer(nullptr);
        EXPECT_EQ(key, pc::keys::ENTER);
        ASSERT_FALSE(inside.empty());
        auto at = [&](int column, int row) { return inside[row * 80 + column]; };
        // The frame ends one cell short of right and bottom; that last column and row belong to
        // the shadow.
        EXPECT_EQ(at(c.left, c.top), 0x4FC9);
        EXPECT_EQ(at(c.right - 1, c.bottom - 1), 0x4FBC);
        EXPECT_EQ(at(c.right, c.bottom) >> 8, 0x07); // shadow
        for (std::size_t i = 0; i < c.line_positions.size(); ++i) {
            const auto [column, row] = c.line_positions[i];
            EXPECT_EQ(at(column, row), 0x4F00 | static_cast<uint8_t>(c.lines[i][0])) << i;
            EXPECT_EQ(at(column - 1, row), 0x4F20);
        }
        // Closed again afterwards.
        EXPECT_EQ(cell(c.left, c.top), 0x0720);
    }
}

TEST_F(UtilityScreens, MessageBoxTellsEnterFromOtherKeys)
{
    const char* lines[] = {"Insert the utility disk", ""};
    // 320Dh has the character 0Dh under another scan code and still counts as Enter, so the whole
    // word is not what decides.
    for (auto [key, expected] : {std::pair<uint16_t, int>{pc::keys::ENTER, 0}, {0x320D, 0}, {pc::keys::ESC, 1}, {0x1E61, 1}}) {
        keyboard().push_key(key);
        EXPECT_EQ(message_box(lines), expected) << std::hex << key;
    }
}

TEST_F(UtilityScreens, TitleBar)
{
    draw_title_bar();
    const std::string title = "  QB-734 Utility Program Installation and Testing    v 2.0";
    // 58 characters of title and 22 spaces fill the 80 columns exactly.
    ASSERT_EQ(title.size(), 58u);
    EXPECT_EQ(text_at(0, 0, 80), title + std::string(22, ' '));
    for (int column = 0; column < 80; ++column) EXPECT_EQ(attr_at(column, 0), 0x00);
    for (int row = 1; row < 25; ++row)
        for (int column = 0; column < 80; ++column) ASSERT_EQ(cell(column, row), 0x00B0);
}

TEST_F(UtilityScreens, MarkupText)
{
    const ColourScheme& scheme = scheme_of(SCHEME_STATUS); // 70h, 07h, 7Ch
    struct Case {
        const char* text;
        std::vector<uint16_t> cells; // from column 0 of row 24
    };
    // A backtick and the letter after it choose the colour and take no cell: h is the highlight, n
    // normal, r the scheme's 07h. The unknown q is swallowed without a change, z gives attribute
    // 00h, a doubled backtick acts as one, and a backtick at the end prints nothing.
    const Case cases[] = {
        {"`hF1`n Help", {0x7C46, 0x7C31, 0x7020, 0x7048, 0x7065, 0x706C, 0x7070}},
        {"a`qb", {0x7061, 0x7062}},
        {"``rx", {0x0778}},
        {"`zy", {0x0079}},
        {"end`", {0x7065, 0x706E, 0x7064}},
    };
    for (const Case& c : cases) {
        fresh_screen();
        // A marker value no case writes, so the check after each text shows whether a cell too
        // many was drawn.
        fill_cells_rect(0, 24, 79, 24, 0x1111);
        put_markup_text(0, 24, c.text, scheme);
        for (std::size_t i = 0; i < c.cells.size(); ++i) EXPECT_EQ(cell(static_cast<int>(i), 24), c.cells[i]) << c.text << " " << i;
        EXPECT_EQ(cell(static_cast<int>(c.cells.size()), 24), 0x1111) << c.text;
    }
}
