#include "screen/timer.hpp"

#include "pc/machine.hpp"

void timer_delay(uint16_t units)
{
    for (uint32_t i = 0; i < 2u * units; ++i) timer_wait();
}

// Waits until the count has fallen by more than 420 (about 176 us under the
// BIOS set-up of the timer), allowing for the wrap from 0 to the top.
void timer_wait()
{
    // What was drawn before the wait is seen during it.
    pc::present();
    const uint16_t c0 = read_timer_count();
    if (c0 >= 420) {
        const uint16_t limit = static_cast<uint16_t>(c0 - 420);
        pc::disable_interrupts();
        for (;;) {
            const uint16_t c = read_timer_count();
            if (c < limit || c > 65115) break;
        }
    } else {
        const uint16_t limit = static_cast<uint16_t>(c0 + 65116);
        pc::disable_interrupts();
        for (;;) {
            const uint16_t c = read_timer_count();
            if (c >= 64695 && c < limit) break;
        }
    }
    pc::enable_interrupts();
}

uint16_t read_timer_count() { return pc::timer_read_count(); }
