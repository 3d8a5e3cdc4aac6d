/*
 * Drives one contender through a fixed script and gathers its timings, byte counts and processor
 * use. Each step sends keys, captures the update until the expected screen shows, and passes the
 * resulting screen on as the next step's starting point. figures_of sets the bytes sent against
 * the computed minimum, and dump writes the raw chunks when a folder is given. Steps that do not
 * settle are noted in problems and the run goes on. A second start at the end measures only
 * processor time.
 */
#include "bench/terminal_bench/session.hpp"

#include "bench/terminal_bench/emulated_screen.hpp"
#include "bench/terminal_bench/minimum_bytes.hpp"
#include "bench/terminal_bench/update_capture.hpp"

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace bench {
namespace {

// Two minimums are kept. minimum_final goes straight from the first screen to the last, while
// minimum_shown adds up the steps through each screen shown between. A cell that goes from A to B
// and back to A costs nothing in the first but is paid for twice in the second.
UpdateFigures figures_of(const Update& u)
{
    UpdateFigures f;
    f.bytes = u.bytes.size();
    const MinimumCost straight = minimum_bytes(u.before, u.after);
    f.changed_cells = straight.changed_cells;
    f.minimum_final = straight.bytes;
    // Points into u rather than copying snapshots; u outlives the loop.
    const Snapshot* previous = &u.before;
    for (const ShownScreen& s : u.shown) {
        f.minimum_shown += minimum_bytes(*previous, s.screen).bytes;
        previous = &s.screen;
    }
    f.screens_shown = u.shown.size();
    f.milliseconds = u.milliseconds_to_last_change();
    f.settled = u.settled;
    return f;
}

void dump(const SessionOptions& options, const std::string& name, const std::string& what, const Update& u)
{
    if (options.dump_folder.empty()) return;
    std::ofstream out(options.dump_folder + "/" + name + "-" + what + ".txt");
    out << name << ", " << what << ": " << u.bytes.size() << " bytes in " << u.chunks.size() << " reads\n";
    for (const Chunk& c : u.chunks) {
        char when[32];
        // The sign is printed because times are relative to u.from, the moment the update is
        // counted from.
        std::snprintf(when, sizeof when, "%+.3f ms", std::chrono::duration<double, std::milli>(c.arrived - u.from).count());
        out << "--- " << when << ", " << c.bytes.size() << " bytes\n" << escaped(c.bytes) << "\n";
    }
    out << "--- the screen after:\n";
    for (int row = 0; row < u.after.rows; ++row) out << u.after.row_text(row) << "\n";
}

} // namespace

// Makes terminal output readable on one line: ESC [ 3 1 m followed by byte 7 becomes \e[31m\x07. A
// backslash is doubled so that a literal one cannot be mistaken for an escape.
std::string escaped(const std::string& bytes)
{
    std::string out;
    for (const char ch : bytes) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fall into the
        // control-character branch below.
        const auto b = static_cast<unsigned char>(ch);
        if (b == 0x1B) out += "\\e";
        else if (b == '\r') out += "\\r";
        else if (b == '\n') out += "\\n";
        else if (b == '\\') out += "\\\\";
        else if (b < 0x20 || b == 0x7F) {
            // Room enough: a backslash, x, two hex digits and the closing null take 5 bytes.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += ch; // printable ASCII, and UTF-8 as it is
        }
    }
    return out;
}

Measurements run_session(const Contender& contender, const SessionOptions& options)
{
    using namespace std::chrono_literals;
    Measurements m;
    m.name = contender.name;
    EmulatedScreen screen(contender.launch.rows, contender.launch.columns);
    PtyProgram program(contender.launch);

    const auto shows = [](const std::u32string& text) {
        // The text is captured by value, so the returned condition does not depend on the
        // argument's lifetime.
        return [text](const Snapshot& s) { return s.contains(text); };
    };
    const auto problem = [&](const std::string& what, const Update& u) {
        if (!u.settled) m.problems.push_back(contender.name + ": " + what + " did not settle in time");
    };

    // The start: the quiet period must outlast the self-test's and the animation's pauses.
    const Snapshot blank = screen.snapshot();
    Update first = capture_update(program, screen, blank, program.started(), {shows(contender.menu_marker), 500ms, 30s});
    problem("the first frame", first);
    m.first_frame = figures_of(first);
    // An update without bytes has no first arrival to measure, so the figure is 0.
    m.first_byte_ms = first.bytes.empty() ? 0 : first.milliseconds_to_first_byte();
    m.first_change_ms = first.milliseconds_to_first_change();
    dump(options, contender.name, "first-frame", first);
    Snapshot now = first.after;
    // At 100 ticks a second, 3 ticks give 3 * 1000 / 100 = 30 ms.
    const auto cpu_ms = [&](long ticks) { return static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK)); };

    // The bar: Down and Up in turn, so that every key moves it and it ends where it began.
    for (int i = 0; i < options.moves; ++i) {
        // Even turns go down and odd ones up, so the bar is back at its start only after an even
        // options.moves.
        const bool down = i % 2 == 0;
        const Snapshot before = now;
        // A bar move brings no marker text to look for, so the condition passed below is that the
        // screen looks different from before.
        const Clock::time_point sent = program.send(down ? contender.down : contender.up);
        Update u = capture_update(program, screen, before, sent,
                                  {[&before](const Snapshot& s) { return !s.looks_like(before); }, 60ms, 5s});
        problem("a bar move", u);
        m.move_milliseconds.push_back(u.milliseconds_to_last_change());
        m.move_bytes.push_back(u.bytes.size());
        // Every move adds its time and size to the lists; only the first gets full figures and a
        // dump.
        if (i == 0) {
            m.bar_move = figures_of(u);
            dump(options, contender.name, "bar-down", u);
        }
        now = u.after;
    }

    // The help window on the first item, opened and closed.
    {
        // Kept across both steps, to check that closing the help brings the same menu back.
        const Snapshot before = now;
        const Clock::time_point sent = program.send(contender.help);
        Update open = capture_update(program, screen, before, sent, {shows(contender.help_marker), 300ms, 10s});
        problem("opening the help", open);
        m.help_open = figures_of(open);
        dump(options, contender.name, "help-open", open);
        // Closing is recognised by the help marker being gone, the opposite of the condition for
        // opening.
        const Clock::time_point closed_at = program.send(contender.close_help);
        Update close = capture_update(program, screen, open.after, closed_at,
                                      {[&](const Snapshot& s) { return !s.contains(contender.help_marker); }, 300ms, 10s});
        problem("closing the help", close);
        if (!close.after.looks_like(before)) m.problems.push_back(contender.name + ": the menu looks different after its help");
        m.help_close = figures_of(close);
        dump(options, contender.name, "help-close", close);
    }

    // Idle at the menu: a program waiting for a key should use no processor time.
    const long ticks_before = program.cpu_ticks();
    m.idle_bytes = drain(program, screen, 2000ms);
    const long ticks_after = program.cpu_ticks();
    m.idle_cpu_ms = cpu_ms(ticks_after - ticks_before);
    // Read before the quit keys, because the figure comes from /proc and is lost once the process
    // has ended.
    m.vm_hwm_kib = program.peak_resident_kib();

    program.send(contender.quit);
    const PtyProgram::Ending end = program.wait_for_end(5000ms);
    if (end.killed) m.problems.push_back(contender.name + ": did not end on its quit keys, killed");

    // The processor time to the first frame, children included: a second
    // start, ended at its first frame, counted by wait4.
    {
        // A fresh screen, since the first one still holds what the earlier run drew.
        EmulatedScreen again(contender.launch.rows, contender.launch.columns);
        PtyProgram second(contender.launch);
        const Update shown =
            capture_update(second, again, again.snapshot(), second.started(), {shows(contender.menu_marker), 500ms, 30s});
        problem("the second start's first frame", shown);
        // Kills the second program as well as measuring it, so it must follow the capture; its
        // destructor then has only the terminal to close.
        m.start_cpu_ms = second.end_now_cpu_ms();
    }
    return m;
}

} // namespace bench
