// One contender's run from start to end: its first menu frame, the bar
// moves, the help window, the idle period and its memory.
#pragma once
#include "bench/terminal_bench/contenders.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

struct UpdateFigures {
    std::size_t bytes = 0;
    std::size_t changed_cells = 0;   // from the screen before to the one after
    std::size_t minimum_final = 0;   // the screen before straight to the one after
    std::size_t minimum_shown = 0;   // through every screen that was shown on the way
    std::size_t screens_shown = 0;   // how many, the last one included
    double milliseconds = 0;         // from the key (or the start) to the last change
    bool settled = false;
};

struct Measurements {
    std::string name;
    UpdateFigures first_frame;
    double first_byte_ms = 0;
    double first_change_ms = 0; // the first byte that changed what the screen shows
    UpdateFigures bar_move;                 // the first Down
    std::vector<double> move_milliseconds;  // every bar move, Down and Up in turn
    std::vector<std::size_t> move_bytes;
    UpdateFigures help_open;
    UpdateFigures help_close;
    double start_cpu_ms = 0; // up to the first menu frame (its opening animation waits on the timer)
    double idle_cpu_ms = 0;
    std::size_t idle_bytes = 0;
    long vm_hwm_kib = 0;
    std::vector<std::string> problems;
};

struct SessionOptions {
    int moves = 240;
    std::string dump_folder; // "" for none: otherwise each update's bytes, escaped
};

Measurements run_session(const Contender& contender, const SessionOptions& options);

// The bytes with control characters spelled out (\e, \r, \n, \xNN), one chunk a line.
std::string escaped(const std::string& bytes);

} // namespace bench
