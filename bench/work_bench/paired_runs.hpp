// A piece of work and its floor run in turn, A B A B ..., and each ratio is
// taken pair by pair, so that a machine whose speed drifts during the runs
// still gives a fair ratio. Figures are median, least and greatest.
#pragma once

#include "bench/work_bench/spawn.hpp"

#include <functional>
#include <vector>

namespace work_bench {

struct Spread {
    double median = 0;
    double least = 0;
    double greatest = 0;
};

Spread spread_of(std::vector<double> values);

struct PairedFigures {
    Spread a_wall, b_wall, ratio; // ratio: a_wall / b_wall of the same pair
    Spread a_cpu, b_cpu, cpu_ratio;
    int pairs = 0;
};

// Each function readies its folders (untimed) and returns its timed run.
PairedFigures run_paired(int warm_ups, int pairs, const std::function<Finished()>& a,
                         const std::function<Finished()>& b);

} // namespace work_bench
