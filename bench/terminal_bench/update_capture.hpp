// One screen update as the terminal saw it: the bytes a program wrote after
// a key (or after its start) until its screen settled, and the screens it
// showed on the way.
#pragma once
#include "bench/terminal_bench/emulated_screen.hpp"
#include "bench/terminal_bench/pty_program.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// A screen that was shown, and when it appeared.
struct ShownScreen {
    Clock::time_point since;
    Snapshot screen;
};

struct Update {
    Clock::time_point from;        // the key's write, or the program's start
    std::string bytes;             // everything read, in order
    std::vector<Chunk> chunks;     // the same, as it arrived
    Clock::time_point first_byte{};
    Clock::time_point first_change{}; // the first chunk that changed what the screen shows
    Clock::time_point last_change{};  // the last one
    bool settled = false;          // false: the time limit ran out first
    Snapshot before;
    Snapshot after;
    // The screens in between that stayed up for at least shown_for (a program's
    // intermediate frames), then the final one; without the screen before.
    std::vector<ShownScreen> shown;

    double milliseconds_to_last_change() const;
    double milliseconds_to_first_byte() const;
    double milliseconds_to_first_change() const;
};

struct Settling {
    std::function<bool(const Snapshot&)> done; // the screen the update is to reach
    std::chrono::milliseconds quiet;           // then no byte for this long
    std::chrono::milliseconds limit;           // give up after this long
};

// A screen shown for less than this is the middle of one write, split by the
// terminal's reads, and not one of the program's frames, or a frame whose read
// came late. Leaving a frame out makes the minimum through the shown screens
// smaller, never larger.
constexpr std::chrono::microseconds shown_for{2000};

Update capture_update(PtyProgram& program, EmulatedScreen& screen, const Snapshot& before, Clock::time_point from,
                      const Settling& settling);

// Reads and shows whatever comes for this long; returns how many bytes came.
std::size_t drain(PtyProgram& program, EmulatedScreen& screen, std::chrono::milliseconds period);

} // namespace bench
