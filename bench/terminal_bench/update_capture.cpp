/*
 * Follows a program's output through an emulated terminal and turns it into the timing and screens
 * of one update. Chunks read from the program are fed to the screen, and the screen's replies go
 * straight back, so a program that queries its terminal gets an answer. capture_update takes a
 * snapshot after each chunk to find when the look changed and which screens stayed up. drain does
 * the same feeding without snapshots and just counts bytes.
 */
#include "bench/terminal_bench/update_capture.hpp"

namespace bench {
namespace {

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void answer(PtyProgram& program, EmulatedScreen& screen)
{
    const std::string replies = screen.take_replies();
    if (!replies.empty()) program.send(replies);
}

} // namespace

double Update::milliseconds_to_last_change() const { return milliseconds(last_change - from); }
double Update::milliseconds_to_first_byte() const { return milliseconds(first_byte - from); }
double Update::milliseconds_to_first_change() const { return milliseconds(first_change - from); }

Update capture_update(PtyProgram& program, EmulatedScreen& screen, const Snapshot& before, Clock::time_point from,
                      const Settling& settling)
{
    Update update;
    update.from = from;
    update.before = before;
    // Both change times start at from, so an update that changes nothing visible reports 0 ms for
    // its first and last change.
    update.first_change = from;
    update.last_change = from;
    Snapshot current = before;
    Clock::time_point current_since = from;
    Clock::time_point last_byte = from;
    const Clock::time_point give_up = from + settling.limit;
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Both must hold, so a pause on an intermediate screen does not end the capture. Tested
        // before the limit, so a screen found settled as time runs out still counts.
        if (settling.done(current) && now - last_byte >= settling.quiet) {
            update.settled = true;
            break;
        }
        if (now >= give_up || program.closed()) break;
        const auto wait = std::min<Clock::duration>(settling.quiet, give_up - now);
        std::optional<Chunk> chunk = program.receive(std::chrono::duration_cast<std::chrono::microseconds>(wait));
        if (!chunk) continue;
        if (update.bytes.empty()) update.first_byte = chunk->arrived;
        last_byte = chunk->arrived;
        update.bytes += chunk->bytes;
        screen.feed(chunk->bytes);
        answer(program, screen);
        Snapshot next = screen.snapshot();
        if (!next.looks_like(current)) {
            // The second test keeps the screen before out of shown. A screen that appeared at 10
            // ms and was replaced at 11 ms is dropped; replaced at 13 ms, it is kept.
            if (chunk->arrived - current_since >= shown_for && current_since != from)
                update.shown.push_back({current_since, current});
            if (current_since == from) update.first_change = chunk->arrived;
            current = std::move(next);
            current_since = chunk->arrived;
            update.last_change = chunk->arrived;
        } else {
            current = std::move(next); // the same look; the pen may have moved on
        }
        update.chunks.push_back(std::move(*chunk));
    }
    update.shown.push_back({current_since, current});
    update.after = std::move(current);
    return update;
}

std::size_t drain(PtyProgram& program, EmulatedScreen& screen, std::chrono::milliseconds period)
{
    std::size_t bytes = 0;
    const Clock::time_point end = Clock::now() + period;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= end || program.closed()) break;
        std::optional<Chunk> chunk =
            program.receive(std::chrono::duration_cast<std::chrono::microseconds>(end - now));
        if (!chunk) continue;
        bytes += chunk->bytes.size();
        screen.feed(chunk->bytes);
        answer(program, screen);
    }
    return bytes;
}

} // namespace bench
