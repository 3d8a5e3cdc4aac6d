// The fewest bytes that take a terminal from one screen to another by
// writing each changed cell once, under a stated cost model.
#pragma once
#include "bench/terminal_bench/emulated_screen.hpp"

#include <cstddef>
#include <string>

namespace bench {

struct MinimumCost {
    std::size_t changed_cells = 0;
    std::size_t bytes = 0;
};

// The cost model, in words, for the benchmark's output.
std::string minimum_cost_model();

MinimumCost minimum_bytes(const Snapshot& before, const Snapshot& after);

// Pieces of the model, named for the tests of it and for anyone checking a figure.
std::size_t utf8_length(char32_t c);
std::size_t cursor_move_bytes(int from_row, int from_column, bool from_known, int to_row, int to_column);
// The shortest SGR that turns pen from into a pen that draws cell as wanted (0 when none is needed).
std::size_t sgr_bytes(const Pen& from, const Cell& wanted);
// Whether a cell can be written with the pen as it is.
bool pen_draws(const Pen& pen, const Cell& wanted);

} // namespace bench
