// Keeps the signals that would end the program waiting while a step runs
// that must not be cut short: a copy's temporary file renamed or removed, a
// change to a disk image finished (no temporary entry, no lost cluster), a
// child started and known, so that the handler can end it and wait. A
// signal that arrived meanwhile takes effect when the step is over; a child
// started meanwhile (an mtools program) inherits the mask and finishes too.
//
// All the signals whose default action ends the process are held, not only
// SIGINT, SIGTERM and SIGHUP: any of them would cut the step short just the
// same. The faults the step itself may raise are not: blocking them would
// only hang.
#pragma once
#include "pc/terminating_signals.hpp"

#include <csignal>
#include <pthread.h>

namespace dos {

// The signals a step holds: every ending one but the faults.
inline sigset_t ending_signals_held_in_steps()
{
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : pc::terminating_signals()) {
        if (!pc::is_fault_signal(signal_number)) sigaddset(&held, signal_number);
    }
    return held;
}

class HeldSignals {
public:
    HeldSignals()
    {
        const sigset_t held = ending_signals_held_in_steps();
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    // In a child forked while the guard holds: the mask as it was before,
    // between fork and exec, where only async-signal-safe calls may run.
    void restore_in_child() const { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t previous_;
};

} // namespace dos
