#include "screen/timer.hpp"

#include "pc/machine.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Feeds the given readings one per latch and counts how many were taken.
struct FedCounter {
    std::vector<uint16_t> readings;
    std::size_t taken = 0;
};

std::shared_ptr<FedCounter> feed(std::vector<uint16_t> readings)
{
    auto counter = std::make_shared<FedCounter>();
    counter->readings = std::move(readings);
    pc::set_counter_source([counter] {
        if (counter->taken >= counter->readings.size()) ADD_FAILURE() << "wait read past its end";
        return counter->readings.at(std::min(counter->taken++, counter->readings.size() - 1));
    });
    return counter;
}

} // namespace

TEST(TimerWait, EndsAtTheFirstReadingPastItsLimit)
{
    struct Case {
        const char* name;
        std::vector<uint16_t> readings;
        std::size_t taken; // readings up to and including the one that ends the wait
    };
    const Case cases[] = {
        {"1000 waits for a reading below 580", {1000, 900, 580, 579, 1}, 4},
        {"1000 also stops once the count has reloaded", {1000, 700, 65116}, 3},
        {"100 ignores readings before the wrap", {100, 50, 10, 64694, 64695}, 5},
        {"100 ends below 65216 after the wrap", {100, 65300, 65216, 65215}, 4},
        {"65300 ends at once when still above 65115", {65300, 65200}, 2},
        {"420 can only end at the reload", {420, 1, 0, 65116}, 4},
        {"419 ends at 64695, not at 65535", {419, 300, 65535, 64695}, 4},
    };
    for (const Case& c : cases) {
        pc::reset();
        auto counter = feed(c.readings);
        timer_wait();
        EXPECT_EQ(counter->taken, c.taken) << c.name;
    }
}

TEST(TimerDelay, MakesTwoWaitsPerUnit)
{
    pc::reset();
    int presents = 0;
    pc::set_present_observer([&] { ++presents; }); // each wait brings the display up to date first
    timer_delay(0);
    EXPECT_EQ(presents, 0);
    timer_delay(10);
    EXPECT_EQ(presents, 20);
}

TEST(TimerModel, CountFallsByTwoATickAndWraps)
{
    auto source = pc::virtual_counter_source(1);
    EXPECT_EQ(source(), 65534);
    EXPECT_EQ(source(), 65532);
    auto slow = pc::virtual_counter_source(16384);
    EXPECT_EQ(slow(), 32768);
    EXPECT_EQ(slow(), 0);
}

// The animation's pace on the monotonic counter's grid: each wait of a delay (a present, then
// readings until the count has fallen by more than 420) takes four steps after its first reading.
TEST(TimerDelay, FourGridStepsAWaitOnTheMonotonicCounter)
{
    pc::reset();
    pc::CounterGrid grid;
    int64_t clock_ns = 0;
    bool presented = false;
    std::size_t readings = 0;
    pc::set_present_observer([&] { presented = true; });
    pc::set_counter_source([&] {
        ++readings;
        const int64_t point = grid.reading(clock_ns, presented);
        presented = false;
        clock_ns = std::max(clock_ns, point) + 2'000; // the reading "sleeps" to its point, then works a little
        return static_cast<uint16_t>(0x10000 - static_cast<uint64_t>(point) * 1193182ULL / 1000000000ULL * 2 % 0x10000);
    });
    const int64_t start = grid.reading(clock_ns, true);
    timer_delay(10);
    EXPECT_EQ(readings, 20u * 5);
    EXPECT_EQ(grid.reading(clock_ns, true) - start, 20 * 4 * pc::CounterGrid::step_ns);
    pc::reset();
}
