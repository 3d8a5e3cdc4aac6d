/*
 * Checks the text form of a screen: a header with size and cursor, the character rows as UTF-8, an
 * empty line, then the attribute rows in hex. The first test formats a buffer of its own; the
 * others set up the emulated machine's memory and read the dump back from it.
 */
#include "pc/screen_dump.hpp"
#include "pc/machine.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <sstream>

namespace {

TEST(ScreenDump, SmallScreenByteForByte)
{
    // 3 columns x 2 rows: a zero byte, a frame corner and a shade with odd attributes.
    const std::array<uint8_t, 12> cells = {
        0x00, 0x07, 0xC9, 0x3F, 'A', 0x70, //
        0xB0, 0x00, 0x20, 0x8F, 0xFF, 0x1F,
    };
    // The zero byte prints as a space and FFh as a no-break space, so each row keeps its three
    // columns. Cursor row 25 lies outside this two-row screen and is printed unchanged.
    EXPECT_EQ(pc::format_screen_dump(cells.data(), 3, 2, 25, 0),
              "screen 3x2 cursor 25,0\n"
              " \xE2\x95\x94"
              "A\n"
              "\xE2\x96\x91 \xC2\xA0\n"
              "\n"
              "073F70\n"
              "008F1F\n");
}

class MachineDump : public ::testing::Test {
protected:
    // The machine's state is global, so it is reset on both sides of a test: no test sees or
    // leaves a changed row count, port or video memory.
    void SetUp() override { pc::reset(); }
    void TearDown() override { pc::reset(); }
};

TEST_F(MachineDump, SizedByTheBiosDataAreaWithTheCursor)
{
    uint8_t* video = pc::segment_memory(pc::COLOUR_SEGMENT);
    video[(1 * 80 + 79) * 2] = 0xCD;
    video[(1 * 80 + 79) * 2 + 1] = 0x1F;
    pc::bios_set_cursor(3, 7);
    pc::bda_write8(0x84, 3); // four rows

    std::istringstream dump(pc::screen_dump());
    std::string line;
    std::getline(dump, line);
    EXPECT_EQ(line, "screen 80x4 cursor 3,7");
    std::vector<std::string> lines;
    while (std::getline(dump, line)) lines.push_back(line);
    // Four character rows, the empty line and four attribute rows make nine. Screen row 1 is
    // therefore lines[1] for its text and lines[6] for its attributes.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[1], std::string(79, ' ') + "\xE2\x95\x90");
    EXPECT_EQ(lines[4], "");
    std::string attributes;
    for (int column = 0; column < 79; ++column) attributes += "07";
    EXPECT_EQ(lines[6], attributes + "1F");
}

TEST_F(MachineDump, MonochromeAdapterDumpsItsOwnSegment)
{
    pc::bda_write16(0x63, 0x3B4);
    pc::segment_memory(pc::MONO_SEGMENT)[0] = 'M';
    pc::segment_memory(pc::COLOUR_SEGMENT)[0] = 'C';
    // The header takes 23 characters and its newline one, so 26 characters reach just past the
    // first two cells of row 0.
    EXPECT_EQ(pc::screen_dump().substr(0, 26), "screen 80x25 cursor 0,0\nM ");
}

TEST_F(MachineDump, WriteReportsAPathThatCannotBeWritten)
{
    std::string error;
    EXPECT_FALSE(pc::write_screen_dump("/nonexistent-dir/screen.txt", error));
    EXPECT_NE(error.find("/nonexistent-dir/screen.txt"), std::string::npos) << error;

    const scratch::TempDir dir;
    const auto path = dir / "screen.txt";
    ASSERT_TRUE(pc::write_screen_dump(path.string(), error)) << error;
    EXPECT_EQ(scratch::read_file(path), pc::screen_dump());
}

} // namespace
