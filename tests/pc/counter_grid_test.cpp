/*
 * Feeds CounterGrid made-up clock times and checks the grid point each reading gets. Points are
 * multiples of step_ns: a plain reading moves to the next one, a reading after a present repeats
 * the last, and a clock far ahead restarts the grid.
 */
#include "pc/machine.hpp"

#include <gtest/gtest.h>

namespace {

constexpr int64_t step = pc::CounterGrid::step_ns;

TEST(CounterGrid, ReadingsTakeGridPointsInTurn)
{
    struct Reading {
        int64_t now_ns;
        bool after_present;
        int64_t point_ns;
    };
    struct Case {
        const char* name;
        std::vector<Reading> readings;
    };
    // Integer division rounds down to the grid: the restart lands on the last multiple of step not
    // after 30'000'000 ns.
    const Case cases[] = {
        {"each reading that follows another is the next point, ahead of the clock or not",
         {{0, false, step}, {1'000, false, 2 * step}, {2 * step + 5, false, 3 * step}}},
        {"a reading after a present keeps the point of the reading before",
         {{0, false, step}, {step + 3'000, true, step}, {step + 4'000, false, 2 * step}}},
        {"drawing or a late wake-up is made up: the points stay on their grid behind the clock",
         {{0, false, step}, {step + 5'000'000, true, step}, {step + 5'000'010, false, 2 * step},
          {step + 5'000'020, false, 3 * step}}},
        {"far behind the clock (a key was waited for) the grid starts again from the clock",
         {{0, false, step}, {30'000'000 + 7, true, 30'000'000 / step * step},
          {30'000'000 + 9, false, 30'000'000 / step * step + step}}},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh grid, since a reading's result builds on the one before.
        pc::CounterGrid grid;
        for (const Reading& r : c.readings) EXPECT_EQ(grid.reading(r.now_ns, r.after_present), r.point_ns) << c.name;
    }
}

} // namespace
