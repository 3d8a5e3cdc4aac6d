#include "host/ready_account.hpp"

#include "dos/services/command_journal.hpp"
#include "dos/drive/host.hpp"
#include "dos/process/drive_change.hpp"
#include "host/change_account.hpp"
#include "host/terminal_text.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace host {
namespace {

// Two sets of buffers: the one being built is never the one a signal may be
// writing. Each set holds the account as the journal is, and as it would be
// once the line still running has ended with status 0: the handler waits
// for that child and then knows which is true.
struct Ready {
    std::array<char, 8192> text{};
    std::size_t length = 0;
};
enum Variant { as_it_is, line_ended_well, variants };
std::array<std::array<Ready, variants>, 2> ready;
std::atomic<int> shown{-1}; // the set that holds a whole account; -1 none yet

void fill(Ready& buffer, const std::string& account)
{
    buffer.length = std::min(account.size(), buffer.text.size());
    // An account too long for the buffer (many installations in one run) ends on a whole line.
    if (buffer.length < account.size()) buffer.length = account.rfind('\n', buffer.length - 1) + 1;
    std::memcpy(buffer.text.data(), account.data(), buffer.length);
}

void rebuild()
{
    const int next = shown.load() == 0 ? 1 : 0;
    auto& set = ready[static_cast<std::size_t>(next)];
    std::vector<dos::JournalEntry> journal = dos::journal();
    fill(set[as_it_is], for_stderr(change_account(journal, dos::drive_description)));
    for (dos::JournalEntry& entry : journal)
        if (entry.kind == dos::JournalEntry::Kind::command_line && entry.status == dos::JournalEntry::running) entry.status = 0;
    fill(set[line_ended_well], for_stderr(change_account(journal, dos::drive_description)));
    shown.store(next);
}

} // namespace

void keep_account_ready()
{
    dos::set_journal_listener(rebuild);
    dos::set_drive_change_listener(rebuild);
}

void drop_ready_account()
{
    shown.store(-1);
    dos::set_journal_listener(nullptr);
    dos::set_drive_change_listener(nullptr);
}

void write_ready_account(int running_line_status)
{
    const int index = shown.load();
    if (index < 0) return;
    const Ready& buffer = ready[static_cast<std::size_t>(index)][running_line_status == 0 ? line_ended_well : as_it_is];
    std::size_t done = 0;
    while (done < buffer.length) {
        const ssize_t n = write(STDERR_FILENO, buffer.text.data() + done, buffer.length - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace host
