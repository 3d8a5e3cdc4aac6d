/*
 * Keeps benchmark figures in a tab-separated file between runs and prints them as an aligned
 * table. A figure's id links its row to the stored values, and a missing value is an empty
 * optional in memory and "-" in text, both ways. The caller must read the old file before writing
 * the new one, because writing replaces it.
 */
#include "bench/terminal_bench/figures_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench {
namespace {

std::string number(std::optional<double> v, int decimals)
{
    if (!v) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, *v);
    return text;
}

// No ratio when a side is missing or the divisor is zero; the table then shows "-".
std::optional<double> ratio_of(std::optional<double> a, std::optional<double> b)
{
    if (!a || !b || *b == 0) return std::nullopt;
    return *a / *b;
}

// Text that does not start with a number counts as no value instead of stopping the run.
std::optional<double> parse(const std::string& text)
{
    if (text.empty() || text == "-") return std::nullopt;
    try {
        return std::stod(text);
    } catch (...) {
        return std::nullopt;
    }
}

// Gives "12.5 (11.9)" with an earlier run, "12.5" without. If this one figure had no earlier
// value, the parentheses hold "-".
std::string with_previous(std::optional<double> now, std::optional<double> before, int decimals, bool have_previous)
{
    std::string text = number(now, decimals);
    if (have_previous) text += " (" + number(before, decimals) + ")";
    return text;
}

std::string pad(const std::string& text, std::size_t width, bool right)
{
    // Width in characters, not bytes: the labels are ASCII.
    if (text.size() >= width) return text;
    const std::string fill(width - text.size(), ' ');
    return right ? fill + text : text + fill;
}

} // namespace

// A file that cannot be opened gives an empty map, which format_table takes as no earlier run.
// Lines with fewer than two fields are skipped, a missing third field becomes no value, and a
// repeated id keeps its last line.
PreviousFigures read_figures(const std::string& path)
{
    PreviousFigures previous;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string id, qb, dialog;
        if (!std::getline(fields, id, '\t') || !std::getline(fields, qb, '\t')) continue;
        std::getline(fields, dialog, '\t');
        previous[id] = {parse(qb), parse(dialog)};
    }
    return previous;
}

void write_figures(const std::string& path, const std::vector<Figure>& figures)
{
    std::ofstream out(path);
    out << "# terminal_bench figures: id, qb734, dialog (tab-separated; - for none)\n";
    for (const Figure& f : figures) {
        if (f.id.empty()) continue; // a heading
        // Six decimals whatever the figure's own setting, so the next run can round the old value,
        // or form a ratio from it, without using an already rounded one.
        out << f.id << '\t' << number(f.qb734, 6) << '\t' << number(f.dialog, 6) << '\n';
    }
}

std::string format_table(const std::vector<Figure>& figures, const PreviousFigures& previous)
{
    const bool have_previous = !previous.empty();
    std::size_t label_width = 0;
    for (const Figure& f : figures) {
        // The 2 is the indent put before each label below. Headings are left out, so a long one
        // does not widen the column.
        if (!f.id.empty()) label_width = std::max(label_width, f.label.size() + 2);
    }
    const std::size_t value_width = have_previous ? 22 : 12;
    std::string out;
    out += pad("", label_width, false) + pad("qb734", value_width, true) + pad("dialog", value_width, true) +
           pad("qb734/dialog", value_width + 2, true) + "\n";
    if (have_previous) out += pad("", label_width, false) + "  (in parentheses: the last run's figure)\n";
    for (const Figure& f : figures) {
        // A row with an id but no values is not a heading: it prints as "-" in both columns.
        if (!f.qb734 && !f.dialog && f.id.empty()) {
            out += f.label + "\n";
            continue;
        }
        const auto found = previous.find(f.id);
        const std::optional<double> qb_before = found != previous.end() ? found->second.first : std::nullopt;
        const std::optional<double> dialog_before = found != previous.end() ? found->second.second : std::nullopt;
        out += pad("  " + f.label, label_width, false);
        out += pad(with_previous(f.qb734, qb_before, f.decimals, have_previous), value_width, true);
        out += pad(with_previous(f.dialog, dialog_before, f.decimals, have_previous), value_width, true);
        if (f.ratio) {
            // The earlier ratio is worked out again from the two stored values, since the file
            // holds no ratios.
            out += pad(with_previous(ratio_of(f.qb734, f.dialog), ratio_of(qb_before, dialog_before), 2, have_previous),
                       value_width + 2, true);
        }
        out += "\n";
    }
    return out;
}

// With an even count this is the lower of the two middle values, not their mean: 1, 2, 3, 4 give
// 2.
double median(std::vector<double> values) { return percentile(std::move(values), 50); }

// Takes its own copy to sort, so the caller's order is kept. Ten values at p = 95 give a rank of
// ceil(9.5) = 10, hence index 9, the largest. p = 0 gives rank 0, which is taken as the first
// value; an empty list gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

} // namespace bench
