// Keeps the signals that end the interpreter waiting while a step runs that
// must not be cut short (a copy's temporary file must be renamed or removed);
// a signal that arrived meanwhile takes effect when the step is over.
#pragma once
#include "pc/terminating_signals.hpp"

#include <csignal>

namespace command {

class HeldSignals {
public:
    HeldSignals()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int signal_number : pc::terminating_signals()) {
            // A fault in the step itself cannot wait: blocking it would only hang.
            if (signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE ||
                signal_number == SIGILL || signal_number == SIGTRAP || signal_number == SIGSYS)
                continue;
            sigaddset(&held, signal_number);
        }
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~HeldSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t previous_;
};

// SIGPIPE and SIGXFSZ ignored: a write into a closed pipe or beyond the
// file-size limit fails, and the command reports it and removes its
// temporary file instead of dying with the file left behind.
inline void ignore_write_signals() { pc::ignore_write_signals(); }

} // namespace command
