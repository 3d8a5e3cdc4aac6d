#include "host/ready_account.hpp"

#include "dos/services/command_journal.hpp"
#include "dos/drive/host.hpp"
#include "host/change_account.hpp"
#include "host/terminal_text.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <unistd.h>

namespace host {
namespace {

// Two buffers: the one being built is never the one a signal may be writing.
struct Ready {
    std::array<char, 8192> text{};
    std::size_t length = 0;
};
std::array<Ready, 2> ready;
std::atomic<int> shown{-1}; // the buffer that holds a whole account; -1 none yet

void rebuild()
{
    const std::string account = for_stderr(change_account(dos::journal(), dos::drive_description));
    const int next = shown.load() == 0 ? 1 : 0;
    Ready& buffer = ready[static_cast<std::size_t>(next)];
    buffer.length = std::min(account.size(), buffer.text.size());
    // An account too long for the buffer (many installations in one run) ends on a whole line.
    if (buffer.length < account.size()) buffer.length = account.rfind('\n', buffer.length - 1) + 1;
    std::memcpy(buffer.text.data(), account.data(), buffer.length);
    shown.store(next);
}

} // namespace

void keep_account_ready() { dos::set_journal_listener(rebuild); }

void drop_ready_account()
{
    shown.store(-1);
    dos::set_journal_listener(nullptr);
}

void write_ready_account()
{
    const int index = shown.load();
    if (index < 0) return;
    const Ready& buffer = ready[static_cast<std::size_t>(index)];
    std::size_t done = 0;
    while (done < buffer.length) {
        const ssize_t n = write(STDERR_FILENO, buffer.text.data() + done, buffer.length - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace host
