/*
 * Alternates two pieces of work and condenses their times into spreads. run_paired fills parallel
 * series with one entry per counted round, and each ratio is formed there, before spread_of sorts
 * its own copy and loses the order.
 */
#include "bench/work_bench/paired_runs.hpp"

#include <algorithm>

namespace work_bench {

Spread spread_of(std::vector<double> values)
{
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // An even count takes the mean of the middle two: 1, 2, 4, 9 gives 3.
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

PairedFigures run_paired(int warm_ups, int pairs, const std::function<Finished()>& a,
                         const std::function<Finished()>& b)
{
    std::vector<double> a_wall, b_wall, ratio, a_cpu, b_cpu, cpu_ratio;
    for (int i = 0; i < warm_ups + pairs; ++i) {
        const Finished first = a();
        const Finished second = b();
        // Warm-up rounds run in full but leave no figures.
        if (i < warm_ups) continue;
        a_wall.push_back(first.wall_seconds);
        b_wall.push_back(second.wall_seconds);
        ratio.push_back(first.wall_seconds / second.wall_seconds);
        a_cpu.push_back(first.cpu_seconds);
        b_cpu.push_back(second.cpu_seconds);
        cpu_ratio.push_back(first.cpu_seconds / second.cpu_seconds);
    }
    return {spread_of(a_wall), spread_of(b_wall), spread_of(ratio), spread_of(a_cpu), spread_of(b_cpu),
            spread_of(cpu_ratio), pairs};
}

} // namespace work_bench
