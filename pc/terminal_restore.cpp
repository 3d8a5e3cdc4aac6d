#include "pc/terminal_restore.hpp"
#include "pc/terminating_signals.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace pc {
namespace {

struct Saved {
    int fd = -1;
    termios modes{};
    std::array<char, 256> sequences{};
    std::size_t length = 0;
};

Saved saved;
std::atomic<bool> armed{false};
SignalCleanUp clean_up_before_death = nullptr;

void restore_and_die(int signal_number)
{
    restore_terminal_now();
    if (clean_up_before_death != nullptr) clean_up_before_death(signal_number);
    // SA_RESETHAND has put the default action back: the signal kills us once the handler returns.
    raise(signal_number);
}

} // namespace

void arm_terminal_restore(int fd, const termios& modes, std::string_view leave_sequences)
{
    armed = false;
    saved.fd = fd;
    saved.modes = modes;
    saved.length = std::min(leave_sequences.size(), saved.sequences.size());
    std::memcpy(saved.sequences.data(), leave_sequences.data(), saved.length);
    armed = true;
}

void disarm_terminal_restore() { armed = false; }

void restore_terminal_now()
{
    if (!armed.exchange(false)) return;
    std::size_t done = 0;
    while (done < saved.length) {
        const ssize_t n = write(saved.fd, saved.sequences.data() + done, saved.length - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    tcsetattr(saved.fd, TCSAFLUSH, &saved.modes);
}

void install_terminal_restore_on_signals(SignalCleanUp clean_up)
{
    clean_up_before_death = clean_up;
    const std::vector<int> fatal_signals = terminating_signals();
    struct sigaction action {};
    action.sa_handler = restore_and_die;
    // A second signal waits until the first has done its clean-up.
    sigemptyset(&action.sa_mask);
    for (int signal_number : fatal_signals) sigaddset(&action.sa_mask, signal_number);
    action.sa_flags = SA_RESETHAND;
    for (int signal_number : fatal_signals) {
        // A signal the program was started with ignored stays ignored: under
        // nohup a hang-up, in a background job an interrupt, is not for it.
        struct sigaction before {};
        // abort() ends the program whatever SIGABRT's action was.
        const bool fault = is_fault_signal(signal_number) || signal_number == SIGABRT;
        if (!fault && sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal_number, &action, nullptr);
    }
    ignore_write_signals();
}

} // namespace pc
