// Whole-process figures of qb734's installation work, each beside a floor
// measured in the same run: the same installation where the work is small,
// or the same work done by standard tools. Prints figures; passes or fails
// nothing.
//
//   work_bench [--out FILE]
//
// Environment: WORK_BENCH_PAIRS=N timed pairs a row (5), WORK_BENCH_LARGE=1
// adds the 200 MB drivers (about a minute more). Pin it for steady figures:
// taskset -c 0,1 scripts/bench. The table also goes to FILE (by default
// work_bench.txt in the build folder) to compare the next run with.
#include "bench/work_bench/fixtures.hpp"
#include "bench/work_bench/menu_memory.hpp"
#include "bench/work_bench/paired_runs.hpp"
#include "bench/work_bench/spawn.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace work_bench;
namespace fs = std::filesystem;

// Decimal megabytes, as file sizes are given here; the memory cells use MiB of 1024 KiB.
constexpr std::uintmax_t MB = 1000 * 1000;
constexpr int WARM_UPS = 1;
constexpr int MEMORY_RUNS = 3;

// From the menu: Install, accept C:\QBMEM, close the completion window, Exit.
// The first installation on a drive asks nothing else (the backup is silent).
const char* const INSTALL_KEYS = "Down Enter Enter Space Down Enter\n";

// One line group of the table, already formatted as text. An empty target leaves the target out of
// the output.
struct Row {
    std::string work, measured, floor, ratio, target;
};

struct Programs {
    std::string qb734, launcher;
};

// Unset or empty gives the fallback. Anything else is read by atoi and raised to at least 1, so
// "8" gives 8 while "0", "-3" and "abc" give 1, and there is always a pair to take a median of.
int setting(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::max(1, std::atoi(value)) : fallback;
}

// Resolves the running executable through /proc, so the sibling programs are found whatever the
// current folder is and even when the benchmark is started through a symbolic link.
std::string own_folder()
{
    return fs::canonical("/proc/self/exe").parent_path().string();
}

// Picks the unit by size: 0.042 becomes "42 ms" and 1.5 becomes "1.50 s". Since each value chooses
// for itself, one cell can mix both units.
std::string seconds_text(double s)
{
    char text[32];
    if (s < 1) std::snprintf(text, sizeof text, "%.0f ms", s * 1000);
    else std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

std::string plain(double v, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string time_cell(const Spread& s)
{
    return seconds_text(s.median) + " [" + seconds_text(s.least) + "-" + seconds_text(s.greatest) + "]";
}

std::string mib_cell(const Spread& kib)
{
    return plain(kib.median / 1024, 1) + " MiB [" + plain(kib.least / 1024, 1) + "-" + plain(kib.greatest / 1024, 1) + "]";
}

std::string ratio_cell(const Spread& r)
{
    // The median decides the decimals for all three numbers, so they line up in precision: a
    // median of 12.4 with a least of 9.8 prints as 12 and 10.
    const int decimals = r.median >= 10 ? 0 : 2;
    return plain(r.median, decimals) + " [" + plain(r.least, decimals) + "-" + plain(r.greatest, decimals) + "]";
}

void require_success(const Finished& f, const std::string& what)
{
    // A program ended by a signal fails the first test; one that exited with a code other than 0
    // fails the second. Without this a run that broke off early would count as a fast one.
    if (!WIFEXITED(f.status) || WEXITSTATUS(f.status) != 0)
        throw std::runtime_error(what + " did not finish: " + describe_status(f.status));
}

// A folder of files named in lower case ("file0001.txt"), as a Linux user
// makes them: DOS finds each by its upper-case name, case-blind.
void fill_lower_case(const std::string& folder, int files)
{
    // Clears the folder first, so the count is exact even when an earlier run used the same folder
    // with more files.
    fs::remove_all(folder);
    fs::create_directories(folder);
    char name[32];
    for (int i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, "/file%04d.txt", i);
        std::ofstream(folder + name) << "x\r\n";
    }
}

// The interpreter on its own, C: and D: given as folders, running one line.
Command interpreter_line(const std::string& bin, const std::string& c, const std::string& d, const std::string& line)
{
    // env sets the two drive variables for this command alone and leaves the benchmark's own
    // environment as it is.
    return {{"env", "QB734_DRIVE_C=" + c, "QB734_DRIVE_D=" + d, bin + "/command.com", "/c", line}, c, ""};
}

// COPY C:\*.* D:\ of a folder of files of lower-case names into an empty folder.
std::function<Finished()> copying_all(const std::string& bin, const std::string& source, const std::string& target)
{
    // Captures by value because the function is called later, once per run, when the arguments of
    // copying_all are gone. The target is emptied before run, so each copy makes new files instead
    // of overwriting, and that preparation is not part of the command measured.
    return [=] {
        fs::remove_all(target);
        fs::create_directories(target);
        const Finished f = run(interpreter_line(bin, source, target, "copy c:\\*.* d:\\"));
        require_success(f, "COPY *.* D:\\ in " + source);
        return f;
    };
}

// DEL C:\*.* in a folder of files of lower-case names, filled again before
// each run (D: is an empty folder beside it).
std::function<Finished()> deleting_all(const std::string& bin, const std::string& folder, int files)
{
    return [=] {
        // DEL consumes its input, so the files are made anew before the command starts. This also
        // lets the runs of 4,000 and 1,000 files take turns in one folder.
        fill_lower_case(folder, files);
        fs::create_directories(folder + "-d");
        const Finished f = run(interpreter_line(bin, folder, folder + "-d", "del c:\\*.*"));
        require_success(f, "DEL *.* in " + folder);
        // An exit code of 0 does not show that the wildcard matched the lower-case names, so the
        // folder itself is checked. A DEL that skipped files would otherwise look fast.
        if (!fs::is_empty(folder)) throw std::runtime_error("DEL *.* left files in " + folder);
        return f;
    };
}

Command installation(const Programs& p, const Drive& drive, const std::string& disk, const std::string& keys)
{
    return {{p.qb734, "--headless", "--keys", keys, "--drive", "C=" + drive.folder}, disk, ""};
}

std::function<Finished()> installing(const Programs& p, const Drive& drive, const std::string& disk,
                                     const std::string& keys)
{
    // The order matters: the reset takes away what the previous run installed, the command runs,
    // and the result is checked afterwards. A failed check throws and ends the whole benchmark, so
    // no figure comes from an incomplete installation.
    return [=] {
        reset_drive(drive);
        const Finished f = run(installation(p, drive, disk, keys));
        require_success(f, "the installation on " + drive.folder);
        check_installed(drive, disk);
        return f;
    };
}

// The rewrite done by standard tools: back up, drop every line mentioning
// qmm.sys (any case), put the driver line first, move it over, and flush
// both files to the disk as the interpreter's COPY does (sync FILE...:
// fsync of those files, so that other write-back on the machine is not in it).
std::function<Finished()> rewriting_with_tools(const Drive& drive)
{
    const std::string config = drive.folder + "/CONFIG.SYS";
    const std::string backup = drive.folder + "/CONFIG.BAK";
    const std::string fresh = drive.folder + "/CONFIG.NEW";
    // After C++ unescaping awk still sees doubled backslashes and prints single ones, giving the
    // same driver line that check_installed expects. The pattern has no action, so awk prints the
    // lines that do not match qmm.sys; their CR belongs to the line and is kept.
    const std::string program = "BEGIN { printf \"device = c:\\\\qbmem\\\\qmm.sys \\r\\n\" } "
                                "tolower($0) !~ /qmm\\.sys/";
    // awk writes to a new file because it is still reading CONFIG.SYS; mv then replaces the
    // original in one step. sync comes last, when both names hold their final contents.
    const std::vector<Command> steps = {
        {{"cp", "--", config, backup}, "", ""},
        {{"awk", program, config}, "", fresh},
        {{"mv", "--", fresh, config}, "", ""},
        {{"sync", "--", backup, config}, "", ""},
    };
    return [=] {
        reset_drive(drive);
        const Finished f = run_in_turn(steps);
        require_success(f, "cp + awk + mv + sync");
        return f;
    };
}

// The driver copies done by standard tools: copy the four into a new folder,
// flush them, compare each with its original.
std::function<Finished()> copying_with_tools(const Drive& drive, const std::string& disk)
{
    const std::string into = drive.folder + "/QBMEM";
    // The steps end up as mkdir, one cp, one sync and four cmp. The loop fills the argument lists
    // side by side, so the three tools work on the same four drivers.
    std::vector<Command> steps = {{{"mkdir", "--", into}, "", ""}};
    Command copy{{"cp", "--"}, "", ""};
    Command flush{{"sync", "--"}, "", ""};
    std::vector<Command> compares;
    for (const char* name : {"qmm.sys", "qdisk.sys", "qspool.exe", "qmml.sys"}) {
        copy.argv.push_back(disk + "/" + name);
        flush.argv.push_back(into + "/" + name);
        compares.push_back({{"cmp", "--", disk + "/" + name, into + "/" + name}, "", ""});
    }
    // cp takes its target last, so the folder is added after the loop has listed the sources.
    copy.argv.push_back(into);
    steps.push_back(copy);
    steps.push_back(flush);
    steps.insert(steps.end(), compares.begin(), compares.end());
    return [=] {
        reset_drive(drive);
        // The steps share one result: a cmp that finds a difference exits with 1, and
        // require_success is there to turn a failure into an exception.
        const Finished f = run_in_turn(steps);
        require_success(f, "cp + sync + cmp");
        return f;
    };
}

// Peak of an installation through the launcher (see peak_rss_launcher.cpp).
long installation_peak_kib(const Programs& p, const Drive& drive, const std::string& disk, const std::string& keys,
                           const std::string& report, long& launcher_kib)
{
    reset_drive(drive);
    Command command = installation(p, drive, disk, keys);
    // Puts the launcher and its report file in front, so the argument list reads launcher, report,
    // qb734, --headless and so on. The launcher then starts the installation and measures it.
    command.argv.insert(command.argv.begin(), {p.launcher, report});
    require_success(run(command), "the installation on " + drive.folder);
    check_installed(drive, disk);
    long peak = 0;
    // The report holds two numbers in this order: the installation's peak, which is returned, and
    // the launcher's own, which goes out through the reference.
    std::ifstream(report) >> peak >> launcher_kib;
    return peak;
}

// Progress goes to standard error, so standard output carries the table alone and can be
// redirected. endl flushes, which shows the line before the long step it announces.
void say(const std::string& text)
{
    std::cerr << text << std::endl;
}

// Builds the wall-clock row and, as a side effect, appends the matching processor-time entry to
// cpu_lines. In f, a is the work under test and b is its floor, so the order of arguments to
// run_paired decides which figure lands where.
Row timed_row(const std::string& work, const std::string& floor, const PairedFigures& f, const std::string& target,
              std::vector<std::string>& cpu_lines)
{
    cpu_lines.push_back(work + "\n    qb734  " + time_cell(f.a_cpu) + "\n    floor  " + time_cell(f.b_cpu) +
                        "\n    ratio  " + ratio_cell(f.cpu_ratio));
    return {work, time_cell(f.a_wall), floor + ": " + time_cell(f.b_wall), ratio_cell(f.ratio), target};
}

std::string table(const std::vector<Row>& rows, const std::vector<std::string>& cpu_lines, int pairs)
{
    std::ostringstream out;
    char cpus[64];
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this process may run on, not those of the machine: under taskset -c
    // 0,1 it prints 2. If the call fails, it prints 0.
    std::snprintf(cpus, sizeof cpus, "%d", sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0);
    const std::time_t now = std::time(nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));

    out << "qb734's installation work, whole processes, each beside its floor (" << date << ", " << cpus
        << " processors)\n"
        << "Times are wall clock from start to reap, median [least-greatest] of " << pairs
        << (pairs == 1 ? " pair" : " pairs") << " run in turn\n(qb734, floor, qb734, floor, ...) after " << WARM_UPS
        << " uncounted; each ratio is taken within its pair.\n\n";
    for (const Row& row : rows) {
        out << row.work << "\n"
            << "    qb734  " << row.measured << "\n"
            << "    floor  " << row.floor << "\n"
            << "    ratio  " << row.ratio << (row.target.empty() ? "" : "    target " + row.target) << "\n";
    }
    out << "\nProcessor time, user + system of the program and everything it waited for (steadier than the\n"
           "wall clock where the disk is shared: a small installation waits mostly on its fsyncs):\n";
    for (const std::string& line : cpu_lines) out << line << "\n";
    out << "\nEvery installation is the real qb734 --headless on a fresh drive C: in a temporary folder\n"
           "(keys: " << std::string(INSTALL_KEYS, std::string(INSTALL_KEYS).size() - 1)
        << "), checked afterwards: the driver line first\n"
           "in CONFIG.SYS and the four drivers in C:\\QBMEM. Before each run the drive is reset and its file\n"
           "system written out (syncfs), so that no run pays for the write-back of another. The standard\n"
           "tools' CONFIG.SYS is checked to be byte for byte the utility's. Peak memory of an installation is\n"
           "wait4's ru_maxrss of the largest single process, taken by a launcher of about 1 MiB (Linux keeps\n"
           "the peak across exec, so the benchmark must not start it itself); at the menu it is VmHWM, read\n"
           "once the screen has been quiet for a second, on a pseudo-terminal of 80 x 25.\n";
    return out.str();
}

} // namespace

// The try block covers the whole of main, so an exception from a fixture, a run or a check ends
// here with a message and exit code 1. Locals are destroyed before the handler starts. Wrong
// arguments return 2 instead.
int main(int argc, char** argv)
try {
    const std::string bin = own_folder();
    std::string out_file = bin + "/../work_bench.txt";
    for (int i = 1; i < argc; ++i) {
        // --out needs a value after it: as the last argument it fails the second test and prints
        // the usage line. Given twice, the later file wins.
        if (std::string(argv[i]) == "--out" && i + 1 < argc) out_file = argv[++i];
        else {
            std::fprintf(stderr, "usage: work_bench [--out FILE]\n");
            return 2;
        }
    }
    const int pairs = setting("WORK_BENCH_PAIRS", 5);
    const bool large = std::getenv("WORK_BENCH_LARGE") && std::string(std::getenv("WORK_BENCH_LARGE")) == "1";
    const Programs p{bin + "/qb734", bin + "/peak_rss_launcher"};

    stop_at_interrupt();
    Workspace ws("work-bench");
    const std::string w = ws.path();
    const std::string keys = w + "/install.keys";
    std::ofstream(keys) << INSTALL_KEYS;
    say("work_bench: making the drives in " + w + " ...");
    // Comes before the other fixtures, because the utility disk and the CONFIG.SYS that the drives
    // are made from are both written by this call.
    const std::string disk = make_sample(p.qb734, w + "/sample");
    const std::string sample_config = w + "/sample/drive_c/CONFIG.SYS";
    // Used from the first row to the last: as the floor for the crowded drive, as the small case
    // for peak memory, and as drive C: at the menu. It therefore stays when the other drives are
    // removed.
    const Drive few = make_drive(w + "/few", sample_config, 3);
    const Drive crowded = make_drive(w + "/crowded", sample_config, 100000);

    std::vector<Row> rows;
    std::vector<std::string> cpu_lines;

    say("work_bench: 100,000 files in C:\\ ...");
    rows.push_back(timed_row("installation with 100,000 files in C:\\", "the same with 3 files",
                             run_paired(WARM_UPS, pairs, installing(p, crowded, disk, keys),
                                        installing(p, few, disk, keys)),
                             "<= 2", cpu_lines));
    // Removal errors are ignored here and below, since a leftover folder takes up space but does
    // not change a figure.
    std::error_code ignored;
    fs::remove_all(crowded.folder, ignored);

    // Wildcard commands: 4,000 files are four times the work of 1,000.
    say("work_bench: COPY *.* and DEL *.* of 1,000 and 4,000 files ...");
    fill_lower_case(w + "/lower-1000", 1000);
    fill_lower_case(w + "/lower-4000", 4000);
    // Work that grows in step with the files gives a ratio near 4, so 5 leaves some room. If the
    // time grew with the square of the count, the ratio would approach 16.
    rows.push_back(timed_row("COPY C:\\*.* D:\\, 4,000 files of lower-case names", "the same of 1,000 files",
                             run_paired(WARM_UPS, pairs, copying_all(bin, w + "/lower-4000", w + "/copies"),
                                        copying_all(bin, w + "/lower-1000", w + "/copies")),
                             "<= 5", cpu_lines));
    rows.push_back(timed_row("DEL C:\\*.*, 4,000 files of lower-case names", "the same of 1,000 files",
                             run_paired(WARM_UPS, pairs, deleting_all(bin, w + "/deleted", 4000),
                                        deleting_all(bin, w + "/deleted", 1000)),
                             "<= 5", cpu_lines));
    for (const char* folder : {"/lower-1000", "/lower-4000", "/copies", "/deleted", "/deleted-d"})
        fs::remove_all(w + folder, ignored);

    say("work_bench: CONFIG.SYS of 100 MB ...");
    const std::string long_config = w + "/long.sys";
    write_long_config(long_config, 100 * MB);
    const Drive long_by_qb734 = make_drive(w + "/long-qb734", long_config, 3);
    const Drive long_by_tools = make_drive(w + "/long-tools", long_config, 3);
    // make_drive has already copied the text into each drive's start_config, which is what
    // reset_drive reads, so the 100 MB source can go before the runs begin.
    fs::remove(long_config);
    rows.push_back(timed_row("installation, CONFIG.SYS of 100 MB", "cp + awk + mv + sync",
                             run_paired(WARM_UPS, pairs, installing(p, long_by_qb734, disk, keys),
                                        rewriting_with_tools(long_by_tools)),
                             "<= 1.3", cpu_lines));
    // Possible because a run resets its drive at the start and not at the end, so both drives
    // still hold the result of their last run. It must stay ahead of the removals below.
    if (!same_bytes(long_by_qb734.folder + "/CONFIG.SYS", long_by_tools.folder + "/CONFIG.SYS"))
        throw std::runtime_error("the tools' CONFIG.SYS differs from qb734's: the floor does other work");
    fs::remove_all(w + "/long-qb734", ignored);
    fs::remove_all(w + "/long-tools", ignored);

    std::vector<std::uintmax_t> sizes = {50 * MB};
    if (large) sizes.push_back(200 * MB);
    for (const std::uintmax_t size : sizes) {
        const std::string mb = std::to_string(size / MB) + " MB";
        say("work_bench: 4 driver files of " + mb + " ...");
        // Cuts the three characters " MB" off the label, so "50 MB" gives the folder disk-50.
        const std::string big_disk = make_disk_with_big_drivers(disk, w + "/disk-" + mb.substr(0, mb.size() - 3), size);
        const Drive by_qb734 = make_drive(w + "/drivers-qb734", sample_config, 3);
        const Drive by_tools = make_drive(w + "/drivers-tools", sample_config, 3);
        rows.push_back(timed_row("installation, 4 driver files of " + mb, "cp + sync + cmp",
                                 run_paired(WARM_UPS, pairs, installing(p, by_qb734, big_disk, keys),
                                            copying_with_tools(by_tools, big_disk)),
                                 "<= 1.5", cpu_lines));
        // The next size uses the same two drive folders, and its files are large, so this pass
        // clears up before the next begins.
        fs::remove_all(big_disk, ignored);
        fs::remove_all(w + "/drivers-qb734", ignored);
        fs::remove_all(w + "/drivers-tools", ignored);
    }

    say("work_bench: CONFIG.SYS of one 100 MB line, peak memory ...");
    const std::string one_line_config = w + "/one-line.sys";
    write_one_line_config(one_line_config, 100 * MB);
    const Drive one_line = make_drive(w + "/one-line", one_line_config, 3);
    fs::remove(one_line_config);
    std::vector<double> long_peaks, small_peaks, peak_ratios;
    long launcher_kib = 0;
    for (int i = 0; i < MEMORY_RUNS; ++i) {
        // Big and small are measured one after the other and divided within the same pass, so each
        // ratio compares neighbouring runs. Both overwrite launcher_kib, and the value printed is
        // that of the last small run.
        const double big = static_cast<double>(installation_peak_kib(p, one_line, disk, keys, w + "/peak", launcher_kib));
        const double small = static_cast<double>(installation_peak_kib(p, few, disk, keys, w + "/peak", launcher_kib));
        long_peaks.push_back(big);
        small_peaks.push_back(small);
        peak_ratios.push_back(big / small);
    }
    // Added directly and not through timed_row, as a memory row has no processor time. Its target
    // is in MiB and so applies to the measured peak, although the table prints it beside the
    // ratio.
    rows.push_back({"installation, CONFIG.SYS of one 100 MB line: peak resident memory", mib_cell(spread_of(long_peaks)),
                    "the same on the 3-line sample CONFIG.SYS: " + mib_cell(spread_of(small_peaks)) +
                        " (launcher's own " + plain(static_cast<double>(launcher_kib) / 1024, 1) + " MiB)",
                    ratio_cell(spread_of(peak_ratios)), "<= 16 MiB"});
    fs::remove_all(w + "/one-line", ignored);

    say("work_bench: peak memory at the menu ...");
    const std::vector<std::pair<std::string, std::string>> terminal = {
        {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
    // Runs without --headless or --keys, so it stays at its menu while the memory is read. Both
    // menus get the same terminal type and locale, which keeps the comparison even.
    const ScreenProgram qb734_menu{{p.qb734, "--drive", "C=" + few.folder}, disk, terminal};
    // dialog's menu of the same size and place as qb734's MAIN MENU, as in the terminal benchmark.
    const ScreenProgram dialog_menu{{"dialog", "--no-tags", "--begin", "12", "15", "--title", " MAIN MENU ", "--menu",
                                     "Press F1 for help, <ENTER> to choose", "10", "50", "3", "1",
                                     "Memory Configuration & Testing", "2", "Install EMS Driver", "3", "Exit"},
                                    "", terminal};
    std::vector<double> qb734_menu_kib, dialog_menu_kib, menu_ratios;
    for (int i = 0; i < MEMORY_RUNS; ++i) {
        // The memory runs above left this drive with an installation on it, so it is put back to
        // its starting state before the menu opens.
        reset_drive(few);
        const double q = static_cast<double>(peak_kib_at_first_screen(qb734_menu));
        const double d = static_cast<double>(peak_kib_at_first_screen(dialog_menu));
        qb734_menu_kib.push_back(q);
        dialog_menu_kib.push_back(d);
        menu_ratios.push_back(q / d);
    }
    rows.push_back({"peak resident memory at the menu (VmHWM)", mib_cell(spread_of(qb734_menu_kib)),
                    "dialog --menu: " + mib_cell(spread_of(dialog_menu_kib)), ratio_cell(spread_of(menu_ratios)),
                    "<= 1.25"});

    const std::string text = table(rows, cpu_lines, pairs);
    std::cout << "\n" << text;
    // Written after the last row is done, so a run that throws earlier leaves the previous table
    // in place for comparison.
    std::ofstream(out_file) << text;
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "work_bench: %s\n", e.what());
    return 1;
}
