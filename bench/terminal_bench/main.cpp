// Measures what qb734 writes to a terminal, side by side with dialog --menu
// showing a menu of the same size: bytes, latency, start-up, idle processor
// time and memory, and how close each update comes to the fewest bytes that
// could make it. Prints figures; passes or fails nothing.
//
//   terminal_bench [--out FILE] [--dump FOLDER] [--moves N]
#include "bench/terminal_bench/contenders.hpp"
#include "bench/terminal_bench/figures_table.hpp"
#include "bench/terminal_bench/minimum_bytes.hpp"
#include "bench/terminal_bench/session.hpp"
#include "bench/terminal_bench/update_capture.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sched.h>
#include <string>
#include <unistd.h>

namespace {

using namespace bench;

// What the command line sets: the figures file, and the settings handed unchanged to both sessions
// so that the two programs are measured alike.
struct Options {
    std::string out;
    SessionOptions session;
};

// Exits with 2, which tells a bad command line from the 1 that main returns when a measurement
// cannot be made.
[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: terminal_bench [--out FILE] [--dump FOLDER] [--moves N]\n");
    std::exit(2);
}

Options parse(int argc, char** argv, const std::string& own_folder)
{
    Options o;
    // Relative to the program's folder, not the current one, so runs started from different places
    // find the same earlier figures.
    o.out = own_folder + "/../terminal_bench.txt";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Each option takes a value, so an argument in last place is an error whether it is known
        // or not. This also keeps the ++i below within argv.
        if (i + 1 >= argc) usage();
        if (a == "--out") o.out = argv[++i];
        else if (a == "--dump") o.session.dump_folder = argv[++i];
        else if (a == "--moves") o.session.moves = std::max(2, std::atoi(argv[++i]));
        else usage();
    }
    return o;
}

// The empty id keeps the row out of the figures file and, with both values missing, makes
// format_table print the text alone.
Figure heading(const std::string& text) { return {"", text, std::nullopt, std::nullopt, 0, false}; }

// These two wrap a measured number for a Figure, so a measured 0 prints as 0 and not as "-". A
// signed integer would fit both overloads equally well and not compile, so cast it to double
// first.
std::optional<double> d(double v) { return v; }
std::optional<double> d(std::size_t v) { return static_cast<double>(v); }

// No value when b is 0, for instance bytes per changed cell when no cell changed.
std::optional<double> per(std::size_t a, std::size_t b)
{
    if (b == 0) return std::nullopt;
    return static_cast<double>(a) / static_cast<double>(b);
}

// Compares the processors this process may run on with those online, as a run pinned to a few can
// give other timings. If the affinity cannot be read, the online count stands for both.
std::string processors()
{
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t set;
    CPU_ZERO(&set);
    const int usable = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : static_cast<int>(online);
    if (usable == online) return std::to_string(online) + " processors";
    return std::to_string(usable) + " of " + std::to_string(online) + " processors";
}

// Adds the rows that the four kinds of update share, with q for qb734 and g for dialog. The id is
// a prefix: "move" gives "move.bytes", "move.cells" and so on. These strings are the keys in the
// figures file, so changing one loses its comparison with the last run.
void update_rows(std::vector<Figure>& rows, const std::string& id, const UpdateFigures& q, const UpdateFigures& g)
{
    rows.push_back({id + ".bytes", "bytes written", d(q.bytes), d(g.bytes)});
    rows.push_back({id + ".cells", "cells changed (screen before -> after)", d(q.changed_cells), d(g.changed_cells)});
    rows.push_back({id + ".screens", "screens shown on the way (the last included)", d(q.screens_shown), d(g.screens_shown)});
    rows.push_back({id + ".min_shown", "minimum bytes through every screen shown", d(q.minimum_shown), d(g.minimum_shown)});
    rows.push_back({id + ".min_final", "minimum bytes, before -> after only", d(q.minimum_final), d(g.minimum_final)});
    // Already a ratio, so the last argument turns off the qb734/dialog column.
    rows.push_back({id + ".vs_min", "bytes / minimum (through every screen shown)", per(q.bytes, q.minimum_shown),
                    per(g.bytes, g.minimum_shown), 2, false});
    // Left out when neither program showed more than one screen, so this row can be present in one
    // run and absent in the next; the table then shows "-" for its earlier value.
    if (q.screens_shown > 1 || g.screens_shown > 1) {
        rows.push_back({id + ".vs_min_final", "bytes / minimum (before -> after only)", per(q.bytes, q.minimum_final),
                        per(g.bytes, g.minimum_final), 2, false});
    }
}

} // namespace

// Runs in a fixed order: options, a check for dialog, both sessions, the rows, the earlier
// figures, the printed table, and last the new figures. A failure before the table returns 1 and
// leaves the old figures file as it was.
int main(int argc, char** argv)
{
    // The link leads to the running binary whatever the current folder or argv[0], and qb734 is
    // looked for in that folder.
    const std::string own_folder = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    Options options = parse(argc, argv, own_folder);
    if (!options.session.dump_folder.empty()) std::filesystem::create_directories(options.session.dump_folder);

    const std::string dialog = find_on_path("dialog");
    if (dialog.empty()) {
        std::fprintf(stderr, "terminal_bench: dialog is not installed (apt-get install dialog)\n");
        return 1;
    }
    // Used just for the title of the output. The trailing line ends are stripped first so that the
    // title stays on one line.
    std::string dialog_version = run_to_end(dialog, {"--version"}).output;
    while (!dialog_version.empty() && (dialog_version.back() == '\n' || dialog_version.back() == '\r')) dialog_version.pop_back();
    // rfind with position 0 tests for a prefix, and 9 is the length of "Version: ". Any other
    // answer falls back to the bare name.
    if (dialog_version.rfind("Version: ", 0) == 0) dialog_version = "dialog " + dialog_version.substr(9);
    else dialog_version = "dialog";

    // Declared outside the try block because the tables below need them after the workspace has
    // gone.
    Measurements q, g;
    Contender qb, dg;
    try {
        // Both sessions must run inside this block: the sample disk and the help file that the
        // contenders point to are in the workspace. After it, only their texts and intended times
        // are read.
        Workspace workspace("terminal-bench");
        qb = qb734_contender(own_folder, workspace);
        dg = dialog_contender(dialog, workspace);
        // Progress goes to stderr, so redirected standard output holds just the report.
        std::fprintf(stderr, "running qb734 (%d bar moves)...\n", options.session.moves);
        q = run_session(qb, options.session);
        std::fprintf(stderr, "running dialog (%d bar moves)...\n", options.session.moves);
        g = run_session(dg, options.session);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "terminal_bench: %s\n", e.what());
        return 1;
    }

    // Rows print in the order they are added, each under the heading before it.
    std::vector<Figure> rows;
    rows.push_back(heading("First complete main-menu frame (from the start)"));
    update_rows(rows, "first", q.first_frame, g.first_frame);
    rows.push_back(heading("One bar move (Down, from item 1 to item 2)"));
    update_rows(rows, "move", q.bar_move, g.bar_move);
    // Unlike the bytes / minimum rows, this keeps the ratio column, so the two costs per cell are
    // also set against each other.
    rows.push_back({"move.per_cell", "bytes per changed cell", per(q.bar_move.bytes, q.bar_move.changed_cells),
                    per(g.bar_move.bytes, g.bar_move.changed_cells), 2});
    rows.push_back(heading("Opening the help window (F1 on item 1)"));
    update_rows(rows, "help_open", q.help_open, g.help_open);
    rows.push_back(heading("Closing the help window"));
    update_rows(rows, "help_close", q.help_close, g.help_close);

    rows.push_back(heading("Time, ms (from the key, or the start, to the last chunk that changed the screen)"));
    // Counted from qb734's results, though the label stands over both columns.
    const std::size_t moves = q.move_milliseconds.size();
    rows.push_back({"time.move_median", "bar move, median of " + std::to_string(moves) + " (Down, Up in turn)",
                    d(median(q.move_milliseconds)), d(median(g.move_milliseconds)), 3});
    rows.push_back({"time.move_p95", "bar move, 95th percentile", d(percentile(q.move_milliseconds, 95)),
                    d(percentile(g.move_milliseconds, 95)), 3});
    // The 100th percentile has a rank equal to the count, which picks the last sorted value, the
    // maximum.
    rows.push_back({"time.move_max", "bar move, slowest", d(percentile(q.move_milliseconds, 100)),
                    d(percentile(g.move_milliseconds, 100)), 3});
    rows.push_back({"time.first_byte", "start -> first byte", d(q.first_byte_ms), d(g.first_byte_ms), 1});
    rows.push_back({"time.first_change", "start -> first byte that changed the screen", d(q.first_change_ms),
                    d(g.first_change_ms), 1});
    rows.push_back({"time.first_frame", "start -> first complete menu frame", d(q.first_frame.milliseconds),
                    d(g.first_frame.milliseconds), 1});
    // A target to hold the measured time above against, not a measurement. From the contender's
    // numbers, 32 * 20 * 0.176 is 112.64 ms for a window, and twice that, 225.28 ms, for the
    // start. dialog has no such target, so its side is "-".
    rows.push_back({"time.opening_intended", "  of which the opening animation is meant to take",
                    d(qb.intended_opening_ms), std::nullopt, 1, false});
    rows.push_back({"time.help_open", "F1 -> help window complete", d(q.help_open.milliseconds),
                    d(g.help_open.milliseconds), 1});
    rows.push_back({"time.help_intended", "  of which the opening animation is meant to take", d(qb.intended_help_ms),
                    std::nullopt, 1, false});
    rows.push_back({"time.help_close", "key -> help window gone", d(q.help_close.milliseconds),
                    d(g.help_close.milliseconds), 1});

    rows.push_back(heading("Resources"));
    rows.push_back({"start.cpu_ms", "CPU time from the start to the first menu frame, children included, ms", d(q.start_cpu_ms),
                    d(g.start_cpu_ms), 0});
    // No ratio here: idle figures can be 0 or a few clock ticks, where a quotient says little.
    rows.push_back({"idle.cpu_ms", "CPU time in 2 s idle at the menu, ms (utime+stime)", d(q.idle_cpu_ms),
                    d(g.idle_cpu_ms), 0, false});
    rows.push_back({"idle.bytes", "bytes written in those 2 s", d(q.idle_bytes), d(g.idle_bytes), 0, false});
    rows.push_back({"mem.hwm", "peak resident memory, KiB (the program's own VmHWM, at the end)", d(static_cast<double>(q.vm_hwm_kib)),
                    d(static_cast<double>(g.vm_hwm_kib)), 0});

    // Must come before write_figures, which replaces this same file.
    const PreviousFigures previous = read_figures(options.out);
    std::cout << "Terminal output of qb734 and " << dialog_version << " --menu, side by side\n"
              << "80 x 25 pseudo-terminal, TERM=xterm-256color, C.UTF-8, " << processors()
              << "; dialog: a 50 x 10 menu at columns 15-64, rows 12-21, the same three items\n\n";
    std::cout << format_table(rows, previous) << "\n";

    std::cout << "Help window: qb734: " << qb.help_measured << ";\n             dialog: " << dg.help_measured << ".\n";
    std::cout << "End of an update: the screen shows what it is to (the menu, the moved bar, the help text or its\n"
                 "absence) and then nothing comes for a quiet period (60 ms after a bar move, 300 ms for the help,\n"
                 "500 ms at the start), which is not counted: the time is that of the last chunk that changed the\n"
                 "screen. The bytes are all that came, terminal set-up included at the start.\n";
    std::cout << "Screens shown on the way: every screen that stayed up for at least "
              << std::chrono::duration_cast<std::chrono::milliseconds>(shown_for).count()
              << " ms before the next change;\n"
                 "shorter ones are one write split across the terminal's reads, or set-up steps that follow each\n"
                 "other at once. An animation is meant to be seen, so its honest minimum is the sum over the\n"
                 "screens it showed: qb734 opens a window in 32 outlines, each up for about 3.5 ms. Where a read\n"
                 "comes late, one outline looks longer and the next too short to count, and an outline the same\n"
                 "as the one before is no new screen, so the count differs by a few between runs; a screen left\n"
                 "out only lowers the minimum. bytes / minimum is against that sum; the before -> after figure\n"
                 "is what the last screen alone would cost.\n";
    // Ticks per second turned into the length of one: 100 a second makes 10 ms. Idle CPU times
    // cannot be finer than this step.
    std::cout << "CPU time to the first frame is wait4's, children included, of a start ended at that frame;\n"
                 "idle CPU time is counted in clock ticks of " << 1000 / sysconf(_SC_CLK_TCK) << " ms.\n\n";
    std::cout << minimum_cost_model() << "\n";
    // Trouble noted during a session is printed after the figures, qb734's first, and does not
    // change the exit status.
    for (const Measurements* m : {&q, &g}) {
        for (const std::string& p : m->problems) std::cout << "NOTE: " << p << "\n";
    }
    write_figures(options.out, rows);
    // Removes the ".." of the default path for display, and works even if the file could not be
    // created.
    std::cout << "\nFigures written to " << std::filesystem::weakly_canonical(options.out).string() << "\n";
    return 0;
}
