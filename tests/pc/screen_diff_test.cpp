/*
 * Feeds frames to one ScreenDiff and checks which cells it passes on to its sink. The fixture
 * holds an 80x25 buffer of character and attribute byte pairs, tests edit it through cell(), and
 * update() hands it to the diff, which remembers the last frame between calls. Because of that
 * memory, the order of updates within a test matters.
 */
#include "pc/screen_diff.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

struct Recorder : pc::CellSink {
    std::vector<std::tuple<int, int, uint8_t, uint8_t>> cells;
    void put_cell(int row, int column, uint8_t character, uint8_t attribute) override
    {
        cells.emplace_back(row, column, character, attribute);
    }
};

class ScreenDiffTest : public ::testing::Test {
protected:
    static constexpr int columns = 80;
    static constexpr int rows = 25;
    std::vector<uint8_t> video = std::vector<uint8_t>(columns * rows * 2, 0);
    pc::ScreenDiff diff;
    Recorder sink;

    void SetUp() override
    {
        for (std::size_t i = 0; i < video.size(); i += 2) {
            video[i] = 0xB0;
            video[i + 1] = 0x00;
        }
    }
    int update()
    {
        // Without this the cells of earlier frames would stay in the list, and tests could not
        // compare it with one frame's changes.
        sink.cells.clear();
        return diff.update(video.data(), columns, rows, sink);
    }
    // Takes column first, while the sink reports row first: cell(16, 14) is byte (14 * 80 + 16) *
    // 2 = 2272 and is recorded as {14, 16}.
    uint8_t* cell(int column, int row) { return &video[static_cast<std::size_t>(row * columns + column) * 2]; }
};

TEST_F(ScreenDiffTest, FirstFrameIsWrittenWhole)
{
    EXPECT_EQ(update(), columns * rows);
    EXPECT_EQ(sink.cells.front(), std::make_tuple(0, 0, uint8_t{0xB0}, uint8_t{0x00}));
    EXPECT_EQ(sink.cells.back(), std::make_tuple(24, 79, uint8_t{0xB0}, uint8_t{0x00}));
}

TEST_F(ScreenDiffTest, OnlyChangedCellsAreWritten)
{
    update();
    EXPECT_EQ(update(), 0) << "an unchanged frame writes nothing";

    cell(16, 14)[1] = 0x70; // the bar's colour, character kept
    cell(79, 24)[0] = 'x';  // the last cell
    cell(0, 1)[0] = 0xB0;   // written with the same value: no change
    EXPECT_EQ(update(), 2);
    EXPECT_EQ(sink.cells, (decltype(sink.cells){{14, 16, 0xB0, 0x70}, {24, 79, 'x', 0x00}}));
    EXPECT_EQ(update(), 0);
}

TEST_F(ScreenDiffTest, InvalidateOrANewSizeRepaintsEverything)
{
    update();
    diff.invalidate();
    EXPECT_EQ(update(), columns * rows);

    sink.cells.clear();
    EXPECT_EQ(diff.update(video.data(), columns, 24, sink), columns * 24) << "fewer rows: a new screen";
    // The 24-row frame replaced the remembered size, so going back to 25 rows is a size change
    // again and all 2000 cells are written, though no byte changed.
    EXPECT_EQ(update(), columns * rows);
}

} // namespace
