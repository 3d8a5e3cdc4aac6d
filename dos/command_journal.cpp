#include "dos/command_journal.hpp"
#include "dos/host.hpp"

#include <sys/stat.h>

namespace dos {
namespace {

std::vector<JournalEntry>& entries()
{
    static std::vector<JournalEntry> list;
    return list;
}

} // namespace

int journal_command_line(const char* line, int status)
{
    entries().push_back({JournalEntry::Kind::command_line, line ? line : "", status, true, {}});
    return status;
}

int journal_program(const char* dos_path, int status)
{
    JournalEntry entry{JournalEntry::Kind::program, dos_path ? dos_path : "", status, false, {}};
    if (const std::optional<std::string> host = host_path(entry.text)) {
        struct stat st {};
        entry.existed = stat(host->c_str(), &st) == 0;
        entry.host_path = *host;
    }
    entries().push_back(std::move(entry));
    return status;
}

const std::vector<JournalEntry>& journal() { return entries(); }

void clear_journal() { entries().clear(); }

} // namespace dos
