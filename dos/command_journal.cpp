/*
 * Keeps one list, in order of arrival, of the command lines and programs run and their statuses.
 * The two recording functions hand the status back unchanged, so a caller can return their result
 * directly. journal_result_not_whole amends an entry already made, so it must come after the line
 * was recorded.
 */
#include "dos/command_journal.hpp"
#include "dos/drive_table.hpp"
#include "dos/host.hpp"

#include <climits>
#include <unistd.h>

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
    entries().push_back({JournalEntry::Kind::command_line, line ? line : "", status, true, {}, true});
    return status;
}

int journal_program(const char* dos_path, int status)
{
    // Counts as absent, with no host path, until the lookups below succeed.
    JournalEntry entry{JournalEntry::Kind::program, dos_path ? dos_path : "", status, false, {}, true};
    Located where;
    if (locate(entry.text, where) == DosError::none) {
        FileInfo info;
        entry.existed = where.drive->stat(where.path, info) == DosError::none;
        // Where to look for it on the host, spelt as DOS spells it.
        char cwd[PATH_MAX];
        // Drive 0 means a path without a letter, taken from the current directory; if getcwd
        // fails, the host path stays empty.
        const std::optional<std::string> folder = where.path.drive != 0 ? drive_directory(where.path.drive)
                                                  : getcwd(cwd, sizeof cwd) ? std::optional<std::string>(cwd)
                                                                            : std::nullopt;
        if (folder) {
            entry.host_path = *folder;
            for (const std::string& name : where.path.components) entry.host_path += "/" + name;
        }
    }
    entries().push_back(std::move(entry));
    return status;
}

void journal_result_not_whole(const char* line)
{
    // Searches from the newest entry, so of two identical lines only the later is marked.
    for (auto entry = entries().rbegin(); entry != entries().rend(); ++entry) {
        if (entry->kind == JournalEntry::Kind::command_line && entry->text == line) {
            entry->found_whole = false;
            return;
        }
    }
}

// A live view: later entries appear in it, but appending may invalidate iterators.
const std::vector<JournalEntry>& journal() { return entries(); }

void clear_journal() { entries().clear(); }

} // namespace dos
