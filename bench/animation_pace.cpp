// Prints how long a window's opening animation takes on the host's monotonic
// clock (32 steps of 20 waits of 176 us: 112.6 ms is the aim), the processor
// time it costs, and how much a full main-menu pass costs to draw, without a
// terminal.
#include "pc/machine.hpp"
#include "screen/text_screen.hpp"
#include "screen/windows.hpp"

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

// Measures in two phases: a few windows with the animation on, then many with it off. Each total
// is divided by its own number of rounds.
int main()
{
    pc::reset();
    // The monotonic source makes the waits last real time, which is what the first phase measures.
    pc::set_counter_source(pc::monotonic_counter_source());
    screen_init();
    constexpr int rounds = 10;
    long presents = 0;
    pc::set_present_observer([&] { ++presents; });

    auto cpu_ms = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // User and system time together, in milliseconds: 1 s and 500,000 us give 1500.
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    };
    auto wake_ups = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // Voluntary switches count the times the process gave up the processor to wait, so they
        // stand for sleeps.
        return usage.ru_nvcsw;
    };
    const double cpu_start = cpu_ms();
    const long waits_start = wake_ups();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        WindowPtr menu = open_window(15, 12, 64, 21, scheme_of(SCHEME_MAIN), frame_styles[FRAME_SINGLE], " MAIN MENU ");
        // Closing is inside the timed span, so the printed figure covers it as well as the
        // opening.
        close_window(std::move(menu));
    }
    const std::chrono::duration<double, std::milli> animated = std::chrono::steady_clock::now() - start;
    const double animation_cpu = cpu_ms() - cpu_start;
    const long animation_waits = wake_ups() - waits_start;

    // Must come after the animated figures are taken: from here on windows open without the
    // animation, leaving only the drawing cost.
    window_explode = 0;
    constexpr int drawn_rounds = 10000;
    const auto draw_start = std::chrono::steady_clock::now();
    for (int i = 0; i < drawn_rounds; ++i) {
        fill_cells_rect(0, 0, 79, 24, 0x00B0);
        WindowPtr menu = open_window(15, 12, 64, 21, scheme_of(SCHEME_MAIN), frame_styles[FRAME_SINGLE], " MAIN MENU ");
        close_window(std::move(menu));
    }
    const std::chrono::duration<double, std::micro> drawn = std::chrono::steady_clock::now() - draw_start;

    std::printf("opening animation, 32 steps: %.1f ms a window (aim: 112.6 ms)\n", animated.count() / rounds);
    std::printf("processor time of one animation: %.2f ms\n", animation_cpu / rounds);
    std::printf("display updates during one animation: %ld\n", presents / rounds);
    std::printf("sleeps (voluntary context switches) during one animation: %ld\n", animation_waits / rounds);
    // The total is in microseconds: 250,000 over 10,000 rounds would print 25.00.
    std::printf("background and menu window drawn without animation: %.2f us\n", drawn.count() / drawn_rounds);
    return 0;
}
