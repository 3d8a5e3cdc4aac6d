#include "pc/machine.hpp"
#include "pc/headless_display.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <sys/prctl.h>
#include <cstring>
#include <vector>

namespace pc {
namespace {

struct Machine {
    std::array<uint8_t, 256> bda{};
    std::vector<uint8_t> colour = std::vector<uint8_t>(SEGMENT_BYTES);
    std::vector<uint8_t> mono = std::vector<uint8_t>(SEGMENT_BYTES);
    uint8_t cursor_row = 0;
    uint8_t cursor_column = 0;
    std::unique_ptr<Display> display;
    CounterSource counter;
    PresentObserver observer;
    uint64_t presents = 0; // lets the monotonic counter tell a reading after a present
    // The monotonic clock's time (CLOCK_MONOTONIC, ns) that the counter's
    // last reading stands for; 0 with the virtual clock. What is drawn is
    // shown no earlier than that.
    int64_t clock_due_ns = 0;
    // What the last present showed, to tell a present that shows something new.
    std::vector<uint8_t> shown;
    int shown_columns = 0;
    int shown_rows = 0;
    uint8_t shown_row = 0xFF;
    uint8_t shown_column = 0xFF;
};

Machine& machine()
{
    static Machine m;
    return m;
}

int bda_columns() { return bda_read16(BDA_COLUMNS); }
int bda_rows() { return bda_read8(BDA_LAST_ROW) + 1; }

void blank_segment(uint8_t* memory)
{
    for (std::size_t i = 0; i < SEGMENT_BYTES; i += 2) {
        memory[i] = 0x20;
        memory[i + 1] = 0x07;
    }
}

} // namespace

uint8_t bda_read8(uint16_t offset) { return machine().bda[offset & 0xFF]; }

uint16_t bda_read16(uint16_t offset)
{
    return static_cast<uint16_t>(bda_read8(offset) | bda_read8(static_cast<uint16_t>(offset + 1)) << 8);
}

void bda_write8(uint16_t offset, uint8_t value) { machine().bda[offset & 0xFF] = value; }

void bda_write16(uint16_t offset, uint16_t value)
{
    bda_write8(offset, static_cast<uint8_t>(value));
    bda_write8(static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

uint8_t* segment_memory(uint16_t segment)
{
    return segment == COLOUR_SEGMENT ? machine().colour.data() : machine().mono.data();
}

uint16_t displayed_segment()
{
    return bda_read16(BDA_CRT_PORT) == COLOUR_CRT_PORT ? COLOUR_SEGMENT : MONO_SEGMENT;
}

void bios_set_video_mode(uint8_t mode)
{
    (void)mode; // only the 80-column text modes are ever asked for
    blank_segment(segment_memory(displayed_segment()));
    bios_set_cursor(0, 0);
}

void bios_set_cursor(uint8_t row, uint8_t column)
{
    machine().cursor_row = row;
    machine().cursor_column = column;
}

void bios_get_cursor(uint8_t& row, uint8_t& column)
{
    row = machine().cursor_row;
    column = machine().cursor_column;
}

namespace {

void teletype_line_feed()
{
    Machine& m = machine();
    const int last = bda_rows() - 1;
    if (m.cursor_row < last) {
        ++m.cursor_row;
        return;
    }
    // Scroll rows 0..last up by one and blank the last; the cursor stays.
    uint8_t* memory = segment_memory(displayed_segment());
    const std::size_t row_bytes = static_cast<std::size_t>(bda_columns()) * 2;
    std::memmove(memory, memory + row_bytes, row_bytes * static_cast<std::size_t>(last));
    for (std::size_t i = 0; i < row_bytes; i += 2) {
        memory[row_bytes * static_cast<std::size_t>(last) + i] = 0x20;
        memory[row_bytes * static_cast<std::size_t>(last) + i + 1] = 0x07;
    }
}

} // namespace

void bios_teletype(uint8_t ch)
{
    Machine& m = machine();
    switch (ch) {
    case '\r':
        m.cursor_column = 0;
        return;
    case '\n':
        teletype_line_feed();
        return;
    case '\b':
        if (m.cursor_column > 0) --m.cursor_column;
        return;
    case 0x07:
        if (m.display) m.display->bell();
        return;
    default:
        break;
    }
    const int columns = bda_columns();
    const uint16_t offset = static_cast<uint16_t>((m.cursor_row * columns + m.cursor_column) * 2);
    segment_memory(displayed_segment())[offset] = ch;
    if (++m.cursor_column >= columns) {
        m.cursor_column = 0;
        teletype_line_feed();
    }
}

namespace {
int64_t monotonic_ns();
void sleep_until_ns(int64_t deadline);

// Whether the screen differs from what the last present showed (and keeps it).
bool screen_changed(Machine& m)
{
    const int columns = bda_columns();
    const int rows = bda_rows();
    const uint8_t* cells = segment_memory(displayed_segment());
    const std::size_t bytes = std::min<std::size_t>(static_cast<std::size_t>(columns) * rows * 2, SEGMENT_BYTES);
    const bool same = columns == m.shown_columns && rows == m.shown_rows && m.cursor_row == m.shown_row &&
                      m.cursor_column == m.shown_column && m.shown.size() == bytes &&
                      std::equal(cells, cells + bytes, m.shown.begin());
    if (same) return false;
    m.shown.assign(cells, cells + bytes);
    m.shown_columns = columns;
    m.shown_rows = rows;
    m.shown_row = m.cursor_row;
    m.shown_column = m.cursor_column;
    return true;
}

// The counter's readings do not wait for the clock each time; whatever
// someone could see (a new screen, the reading of a key) waits here until
// the time the last reading stands for.
void wait_for_clock(const Machine& m)
{
    if (m.clock_due_ns > monotonic_ns()) sleep_until_ns(m.clock_due_ns);
}
} // namespace

void present()
{
    Machine& m = machine();
    ++m.presents;
    if (m.clock_due_ns != 0 && screen_changed(m)) wait_for_clock(m);
    if (m.display) {
        m.display->present(segment_memory(displayed_segment()), bda_columns(), bda_rows(), m.cursor_row,
                           m.cursor_column);
    }
    if (m.observer) m.observer();
}

uint16_t bios_read_key()
{
    present();
    wait_for_clock(machine());
    std::optional<uint16_t> key = machine().display ? machine().display->wait_key() : std::nullopt;
    if (!key) exit_program(3, "key script ended");
    return *key;
}

uint16_t timer_read_count()
{
    Machine& m = machine();
    return m.counter ? m.counter() : 0;
}

void disable_interrupts() {}
void enable_interrupts() {}

void set_display(std::unique_ptr<Display> display) { machine().display = std::move(display); }
Display* display() { return machine().display.get(); }
void set_counter_source(CounterSource source) { machine().counter = std::move(source); }
void set_present_observer(PresentObserver observer) { machine().observer = std::move(observer); }

namespace {
int64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void sleep_until_ns(int64_t deadline)
{
    const timespec until{static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// Mode 3 with reload 65536: the count falls by 2 a tick and wraps every 32768 ticks.
uint16_t count_after_ticks(uint64_t ticks) { return static_cast<uint16_t>(0x10000 - (ticks * 2) % 0x10000); }
} // namespace

int64_t CounterGrid::reading(int64_t now_ns, bool after_present)
{
    if (now_ns - point_ns_ > catch_up_ns) point_ns_ = now_ns / step_ns * step_ns;
    if (!after_present) point_ns_ += step_ns;
    return point_ns_;
}

CounterSource monotonic_counter_source()
{
    // The waits only count readings, and what they wait for is seen only at a present: between two
    // readings the program does nothing anyone could see, so it sleeps there instead of spinning.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); // the default slack of 50 us would be longer than a step
    struct State {
        CounterGrid grid;
        uint64_t presents_seen = 0;
    };
    auto state = std::make_shared<State>();
    state->presents_seen = machine().presents;
    const int64_t start_ns = monotonic_ns();
    return [state, start_ns] {
        Machine& m = machine();
        const int64_t now = monotonic_ns() - start_ns;
        const bool after_present = m.presents != state->presents_seen;
        state->presents_seen = m.presents;
        const int64_t point = state->grid.reading(now, after_present);
        // Only a reading far ahead of the clock sleeps; the rest wait at the
        // next present that shows something (a window's outline, 3.6 ms on).
        m.clock_due_ns = start_ns + point;
        if (point - now > CounterGrid::ahead_ns) sleep_until_ns(start_ns + point);
        return count_after_ticks(static_cast<uint64_t>(point) * 1193182ULL / 1000000000ULL);
    };
}

CounterSource virtual_counter_source(uint32_t ticks_per_reading)
{
    auto ticks = std::make_shared<uint64_t>(0);
    return [ticks, ticks_per_reading] {
        *ticks += ticks_per_reading;
        return count_after_ticks(*ticks);
    };
}

[[noreturn]] void exit_program(int status, std::string message) { throw ProgramExit{status, std::move(message)}; }

void reset()
{
    Machine& m = machine();
    m.bda.fill(0);
    // As a colour VGA leaves it in mode 3: 80 x 25.
    bda_write16(BDA_COLUMNS, 80);
    bda_write16(BDA_CRT_PORT, COLOUR_CRT_PORT);
    bda_write8(BDA_LAST_ROW, 24);
    blank_segment(m.colour.data());
    blank_segment(m.mono.data());
    m.cursor_row = 0;
    m.cursor_column = 0;
    m.display = std::make_unique<HeadlessDisplay>();
    m.counter = virtual_counter_source();
    m.observer = nullptr;
    m.clock_due_ns = 0;
    m.shown.clear();
}

} // namespace pc
