// The figures as a table, each next to the one of the last run (kept in a
// file between runs).
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Figure {
    std::string id;    // stable between runs: the key in the file
    std::string label; // "" with no values: a heading
    std::optional<double> qb734;
    std::optional<double> dialog;
    int decimals = 0;
    bool ratio = true; // print qb734/dialog
};

using PreviousFigures = std::map<std::string, std::pair<std::optional<double>, std::optional<double>>>;

PreviousFigures read_figures(const std::string& path);
void write_figures(const std::string& path, const std::vector<Figure>& figures);
// previous may be empty (no earlier run).
std::string format_table(const std::vector<Figure>& figures, const PreviousFigures& previous);

double median(std::vector<double> values);
// The nearest-rank percentile (p in 0..100).
double percentile(std::vector<double> values, double p);

} // namespace bench
