// The substitute PC: what the BIOS, text video memory, the keyboard and timer
// channel 0 give a DOS program, kept in plain memory so that every cell and
// every key word can be seen and fed by the host side and by tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pc {

constexpr uint16_t COLOUR_SEGMENT = 0xB800;
constexpr uint16_t MONO_SEGMENT = 0xB000;
constexpr std::size_t SEGMENT_BYTES = 0x10000;

// The BIOS data area (segment 0040h); only its first 256 bytes exist here.
// The fields a text-mode program reads, by their offsets:
constexpr uint16_t BDA_COLUMNS = 0x4A;  // word: columns of the text mode
constexpr uint16_t BDA_CRT_PORT = 0x63; // word: the CRT controller's base port
constexpr uint16_t BDA_LAST_ROW = 0x84; // byte: the number of the last row
// The colour adapter's controller port (a monochrome one has 3B4h); the
// status port, 6 above it, is what tells the two apart.
constexpr uint16_t COLOUR_CRT_PORT = 0x3D4;
constexpr uint16_t CRT_STATUS_OFFSET = 6;
uint8_t bda_read8(uint16_t offset);
uint16_t bda_read16(uint16_t offset);
void bda_write8(uint16_t offset, uint8_t value);
void bda_write16(uint16_t offset, uint16_t value);

// One 64 KiB array per video segment: a 16-bit offset can never leave it.
// Any segment other than B800h is the monochrome array.
uint8_t* segment_memory(uint16_t segment);

// The adapter whose segment the display shows (B800h unless the BIOS data
// area names a monochrome CRT controller).
uint16_t displayed_segment();

// INT 10h services, page 0.
void bios_set_video_mode(uint8_t mode);
void bios_set_cursor(uint8_t row, uint8_t column);
void bios_get_cursor(uint8_t& row, uint8_t& column);
// BIOS teletype output (INT 10h AH=0Eh) at the cursor: CR, LF, BS, BEL; a
// line feed on the last row or below it scrolls rows 0..last up by one.
void bios_teletype(uint8_t ch);

// INT 16h AH=00h: brings the display up to date, then waits for a key word.
uint16_t bios_read_key();

// Timer channel 0: the latched count (mode 3, reload 65536).
uint16_t timer_read_count();
void disable_interrupts();
void enable_interrupts();

// Brings the display up to date with video memory and the cursor; cheap when
// nothing changed.
void present();

// What shows video memory to a person, or to a script.
class Display {
public:
    virtual ~Display() = default;
    // cells: the displayed segment from offset 0, columns x rows cells.
    virtual void present(const uint8_t* cells, int columns, int rows, int cursor_row, int cursor_column) = 0;
    // The next key word; nullopt when no key will ever come (a script ran out).
    virtual std::optional<uint16_t> wait_key() = 0;
    virtual void bell() {}
    // A child program takes the real terminal between these two calls.
    virtual void suspend() {}
    virtual void resume() {}
    // Leaves the host terminal as it was; called once, on every way out.
    virtual void shutdown() {}
};

void set_display(std::unique_ptr<Display> display);
Display* display();

// The counter source of timer channel 0: each call is one latched reading.
using CounterSource = std::function<uint16_t()>;
void set_counter_source(CounterSource source);
// The count as the host's monotonic clock gives it (1,193,182 Hz, falling by 2
// a tick), its readings on the grid of CounterGrid: a reading that lies ahead
// of the clock by more than CounterGrid::ahead_ns sleeps until then (an
// absolute deadline), never spins; a present that shows a changed screen,
// and the reading of a key, wait until the time of the last reading.
CounterSource monotonic_counter_source();
// When the readings of the monotonic counter fall. Readings are points of a
// fixed grid: one that follows another takes the next point; the first after
// a present takes the point of the reading before (the present is what the
// wait waited for, so the wait ends where it would have without it). The
// animation's wait, the count falling by more than 420 (176 us), so takes
// four steps, 178 us, the pace of a PC whose latch and two port reads take
// some 44 us, and drawing, or a sleep that woke late, is made up by readings
// that need not sleep. Behind the clock by more than a hiccup (waiting for a
// key, a child program) the grid starts again from the clock.
class CounterGrid {
public:
    static constexpr int64_t step_ns = 44'500;
    static constexpr int64_t catch_up_ns = 20'000'000;
    // How far a reading may run ahead of the clock before it sleeps: longer
    // than one step of a window's animation (20 waits), so that the wait
    // falls at the present that shows the next outline.
    static constexpr int64_t ahead_ns = 4'000'000;
    // The grid point of a reading at now_ns (from the counter's start); the
    // reading sleeps until then when it lies ahead.
    int64_t reading(int64_t now_ns, bool after_present);

private:
    int64_t point_ns_ = 0;
};

// A clock that advances by ticks_per_reading ticks at each reading, for runs that
// must keep the pace's algorithm but cost no real time.
CounterSource virtual_counter_source(uint32_t ticks_per_reading = 30);

// Called at every present(), after the display: lets tests see each frame.
using PresentObserver = std::function<void()>;
void set_present_observer(PresentObserver observer);

// The way out of the DOS program: thrown by exit_program, caught by the host's
// main, which then restores the terminal, closes DOS streams and returns status.
struct ProgramExit {
    int status;
    std::string message; // for stderr; empty for a normal exit
};
[[noreturn]] void exit_program(int status, std::string message = {});

// A fresh machine as a colour VGA in mode 3 leaves it after boot: 80 columns,
// CRT controller at 3D4h, 25 rows, every cell 0720h, cursor at the top left,
// the headless display without keys and the virtual clock.
void reset();

} // namespace pc
