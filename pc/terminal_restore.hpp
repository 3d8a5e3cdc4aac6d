// Giving the host terminal back on every way out, a fatal signal included.
// Everything a signal handler needs is recorded beforehand, so that
// restore_terminal_now() is async-signal-safe.
#pragma once
#include <string_view>
#include <termios.h>

namespace pc {

// Records the terminal modes of fd to put back (read before curses changed
// them) and the escape sequences that leave full-screen mode.
void arm_terminal_restore(int fd, const termios& modes, std::string_view leave_sequences);
// The terminal was given back the ordinary way; nothing left to restore.
void disarm_terminal_restore();
// Writes the recorded sequences and puts the recorded modes back, once.
void restore_terminal_now();

// On every signal whose default action ends the process (INT, TERM, HUP,
// QUIT, USR1, USR2, ALRM, the timers, XCPU, the real-time signals, a crash:
// pc/terminating_signals.hpp has the list): restore the terminal, then run
// clean_up (which must be async-signal-safe) when given, then die of the
// signal. SIGPIPE and SIGXFSZ are ignored from then on, so that such a write
// fails with an error that its caller reports.
using SignalCleanUp = void (*)(int signal_number);
void install_terminal_restore_on_signals(SignalCleanUp clean_up = nullptr);

} // namespace pc
