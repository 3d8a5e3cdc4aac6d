/*
 * Keeps one list of entries in the order things happened and lets later calls fill in what becomes
 * known afterwards. A record function appends an entry; the functions that add a reason, a flag or
 * an outcome search backwards from the newest entry, so they must come after the entry they
 * describe and reach only the latest match. Those that alter an entry then call the listener,
 * which therefore sees the list with the change already made. List and listener are plain shared
 * state without a lock.
 */
#include "dos/services/command_journal.hpp"
#include "dos/drive/drive_table.hpp"
#include "dos/drive/host.hpp"


namespace dos {
namespace {

// The list is built on first use, so it exists however early the first record is made. An append
// may move the entries, so a pointer or iterator into it must not be kept across one.
std::vector<JournalEntry>& entries()
{
    static std::vector<JournalEntry> list;
    return list;
}

JournalListener listener = nullptr;

// Fields not passed here keep the defaults of JournalEntry.
JournalEntry entry_of(JournalEntry::Kind kind, std::string text, int status, bool existed = true)
{
    JournalEntry entry;
    entry.kind = kind;
    entry.text = std::move(text);
    entry.status = status;
    entry.existed = existed;
    return entry;
}

void changed()
{
    if (listener != nullptr) listener();
}

} // namespace

void set_journal_listener(JournalListener new_listener)
{
    listener = new_listener;
    // Called at once, so a new listener also learns of what was recorded before it was set; with
    // null this does nothing.
    changed();
}

void journal_command_started(const char* line)
{
    entries().push_back(entry_of(JournalEntry::Kind::command_line, line ? line : "", JournalEntry::running));
    changed();
}

void journal_command_not_started(const char* line)
{
    std::vector<JournalEntry>& list = entries();
    // Only a newest entry that is still running and has the same text is taken back; an entry that
    // already has its exit status stays.
    if (!list.empty() && list.back().kind == JournalEntry::Kind::command_line && list.back().status == JournalEntry::running &&
        list.back().text == (line ? line : "")) {
        list.pop_back();
        changed();
    }
}

int journal_command_line(const char* line, int status)
{
    const std::string text = line ? line : "";
    std::vector<JournalEntry>& list = entries();
    if (!list.empty() && list.back().kind == JournalEntry::Kind::command_line && list.back().status == JournalEntry::running &&
        list.back().text == text) {
        // The entry made at the start gets its end in place: "copy a b" goes from running (-2) to
        // 0, and the list does not grow.
        list.back().status = status;
    } else {
        // A line that was not announced as started gets its entry here, with its final status.
        list.push_back(entry_of(JournalEntry::Kind::command_line, text, status));
    }
    changed();
    return status;
}

int journal_program(const char* dos_path, int status)
{
    // existed begins as false, so a path that cannot be located counts as missing.
    JournalEntry entry = entry_of(JournalEntry::Kind::program, dos_path ? dos_path : "", status, false);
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

void journal_program_reason(const std::string& why)
{
    for (auto entry = entries().rbegin(); entry != entries().rend(); ++entry) {
        if (entry->kind != JournalEntry::Kind::program) continue;
        entry->why = why;
        changed();
        return;
    }
}

void journal_program_troubles(std::vector<std::string> troubles)
{
    // An empty list leaves troubles recorded earlier as they are and does not call the listener.
    if (troubles.empty()) return;
    for (auto entry = entries().rbegin(); entry != entries().rend(); ++entry) {
        if (entry->kind != JournalEntry::Kind::program) continue;
        entry->troubles = std::move(troubles);
        changed();
        return;
    }
}

void journal_program_ran_in(std::string folder)
{
    for (auto entry = entries().rbegin(); entry != entries().rend(); ++entry) {
        if (entry->kind != JournalEntry::Kind::program) continue;
        entry->ran_in = std::move(folder);
        changed();
        return;
    }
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

namespace {

// The same line may have been run several times; the newest entry wins. The pointer holds only
// until the next append, and line must not be null.
JournalEntry* latest_line(const char* line)
{
    for (auto entry = entries().rbegin(); entry != entries().rend(); ++entry)
        if (entry->kind == JournalEntry::Kind::command_line && entry->text == line) return &*entry;
    return nullptr;
}

} // namespace

void journal_failure_reason(const char* line, const std::string& why)
{
    // An empty reason does not overwrite one given before.
    if (JournalEntry* entry = latest_line(line); entry != nullptr && !why.empty()) {
        entry->why = why;
        changed();
    }
}

void journal_result_not_checked(const char* line)
{
    if (JournalEntry* entry = latest_line(line)) {
        entry->unchecked = true;
        changed();
    }
}

void journal_replaced_file(const char* line)
{
    if (JournalEntry* entry = latest_line(line)) {
        entry->replaces = true;
        changed();
    }
}

void journal_installation_started(const char* directory)
{
    JournalEntry entry;
    entry.kind = JournalEntry::Kind::installation;
    entry.text = directory ? directory : "";
    entry.status = JournalEntry::running;
    entries().push_back(std::move(entry));
    changed();
}

void journal_installation_ended(JournalEntry::Outcome outcome, const std::string& why)
{
    for (auto entry = entries().rbegin(); entry != entries().rend(); ++entry) {
        if (entry->kind != JournalEntry::Kind::installation) continue;
        // The first outcome stands: after failed, a later declined changes nothing. The return
        // below keeps older attempts from being touched.
        if (entry->status == JournalEntry::running) {
            entry->status = outcome;
            entry->why = why;
            changed();
        }
        return;
    }
}

bool last_installation_incomplete()
{
    for (auto entry = entries().rbegin(); entry != entries().rend(); ++entry)
        if (entry->kind == JournalEntry::Kind::installation) return entry->status != JournalEntry::completed;
    return false;
}

void journal_config_line(char sign, const std::string& text)
{
    JournalEntry entry;
    entry.kind = JournalEntry::Kind::config_line;
    // '-' and "DEVICE=X" become "-DEVICE=X".
    entry.text = std::string(1, sign) + text;
    entries().push_back(std::move(entry));
    changed();
}

void journal_note(const std::string& text)
{
    entries().push_back(entry_of(JournalEntry::Kind::note, text, 0));
    changed();
}

void journal_rename(const char* old_name, const char* new_name)
{
    Located from;
    Located to;
    // Both names must resolve, and a drive root is turned away before its name or parent is asked
    // for; otherwise nothing is recorded.
    if (locate(old_name, from) != DosError::none || locate(new_name, to) != DosError::none || from.path.is_root() ||
        to.path.is_root())
        return;
    JournalEntry entry = entry_of(JournalEntry::Kind::renamed, from.path.name() + " " + to.path.name(), 0);
    // The folder is that of the old name.
    entry.host_path = from.drive->host_name_of(from.path.parent());
    entries().push_back(std::move(entry));
    changed();
}

// This is the live list, not a copy: later records show in it.
const std::vector<JournalEntry>& journal() { return entries(); }

void clear_journal() { entries().clear(); }


} // namespace dos
