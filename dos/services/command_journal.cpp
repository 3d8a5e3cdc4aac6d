#include "dos/services/command_journal.hpp"
#include "dos/drive/drive_table.hpp"
#include "dos/drive/host.hpp"


namespace dos {
namespace {

std::vector<JournalEntry>& entries()
{
    static std::vector<JournalEntry> list;
    return list;
}

JournalListener listener = nullptr;

void changed()
{
    if (listener != nullptr) listener();
}

} // namespace

void set_journal_listener(JournalListener new_listener)
{
    listener = new_listener;
    changed();
}

void journal_command_started(const char* line)
{
    entries().push_back({JournalEntry::Kind::command_line, line ? line : "", JournalEntry::running, true, {}, true});
    changed();
}

int journal_command_line(const char* line, int status)
{
    const std::string text = line ? line : "";
    std::vector<JournalEntry>& list = entries();
    if (!list.empty() && list.back().kind == JournalEntry::Kind::command_line && list.back().status == JournalEntry::running &&
        list.back().text == text) {
        list.back().status = status;
    } else {
        list.push_back({JournalEntry::Kind::command_line, text, status, true, {}, true});
    }
    changed();
    return status;
}

int journal_program(const char* dos_path, int status)
{
    JournalEntry entry{JournalEntry::Kind::program, dos_path ? dos_path : "", status, false, {}, true};
    Located where;
    if (locate(entry.text, where) == DosError::none) {
        FileInfo info;
        entry.existed = where.drive->stat(where.path, info) == DosError::none;
        // Where to look for it on the host.
        entry.host_path = where.drive->host_name_of(where.path);
    }
    entries().push_back(std::move(entry));
    changed();
    return status;
}

void journal_result_not_whole(const char* line)
{
    for (auto entry = entries().rbegin(); entry != entries().rend(); ++entry) {
        if (entry->kind == JournalEntry::Kind::command_line && entry->text == line) {
            entry->found_whole = false;
            changed();
            return;
        }
    }
}

void journal_rename(const char* old_name, const char* new_name)
{
    Located from;
    Located to;
    if (locate(old_name, from) != DosError::none || locate(new_name, to) != DosError::none || from.path.is_root() ||
        to.path.is_root())
        return;
    JournalEntry entry{JournalEntry::Kind::renamed, from.path.name() + " " + to.path.name(), 0, true, {}, true};
    entry.host_path = from.drive->host_name_of(from.path.parent());
    entries().push_back(std::move(entry));
    changed();
}

const std::vector<JournalEntry>& journal() { return entries(); }

void clear_journal() { entries().clear(); }


} // namespace dos
