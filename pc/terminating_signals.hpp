// The signals whose default action ends the process: the program catches
// them all to give the terminal back and tidy up, and holds them all while a
// step runs that must not be cut short. SIGPIPE and SIGXFSZ are not among
// them: they are ignored, so that the write fails with an error the caller
// reports instead of killing the program mid-way.
#pragma once
#include <csignal>
#include <vector>

namespace pc {

inline std::vector<int> terminating_signals()
{
    std::vector<int> signals = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSYS,  SIGTRAP,
                                SIGSEGV, SIGBUS,    SIGFPE,  SIGILL,  SIGABRT};
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
    for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) signals.push_back(real_time);
    return signals;
}

// The faults a step of the program itself raises: held or ignored, they
// would only hang it or let it run on wrong.
inline bool is_fault_signal(int signal_number)
{
    return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE || signal_number == SIGILL ||
           signal_number == SIGTRAP || signal_number == SIGSYS;
}

// A write beyond the file-size limit or into a closed pipe returns an error
// (EFBIG, EPIPE) instead of ending the process.
inline void ignore_write_signals()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace pc
