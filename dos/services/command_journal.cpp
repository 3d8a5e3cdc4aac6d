#include "dos/services/command_journal.hpp"
#include "dos/drive/drive_table.hpp"
#include "dos/drive/host.hpp"

#include <climits>
#include <unistd.h>

namespace dos {
namespace {

std::vector<JournalEntry>& entries()
{
    static std::vector<JournalEntry> list;
    return list;
}

JournalListener listener = nullptr;

// The host folder of the drive a located path is on; the current folder for
// a path without a drive (the utility disk).
std::optional<std::string> host_folder_of(const Located& where)
{
    if (where.path.drive != 0) return drive_directory(where.path.drive);
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? std::optional<std::string>(cwd) : std::nullopt;
}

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
    entries().push_back({JournalEntry::Kind::command_line, line ? line : "", JournalEntry::running, true, {}, true, {}});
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
        list.push_back({JournalEntry::Kind::command_line, text, status, true, {}, true, {}});
    }
    changed();
    return status;
}

int journal_program(const char* dos_path, int status)
{
    JournalEntry entry{JournalEntry::Kind::program, dos_path ? dos_path : "", status, false, {}, true, {}};
    Located where;
    if (locate(entry.text, where) == DosError::none) {
        FileInfo info;
        entry.existed = where.drive->stat(where.path, info) == DosError::none;
        // Where to look for it on the host, spelt as DOS spells it.
        std::string dos_name;
        for (const std::string& name : where.path.components) dos_name += (dos_name.empty() ? "" : "\\") + name;
        const bool image = where.path.drive != 0 ? drive_is_image(where.path.drive) : disk_is_image();
        char cwd[PATH_MAX];
        const std::optional<std::string> folder = where.path.drive != 0 ? drive_directory(where.path.drive)
                                                  : utility_disk() ? utility_disk()
                                                  : getcwd(cwd, sizeof cwd) ? std::optional<std::string>(cwd)
                                                                            : std::nullopt;
        if (folder && image) {
            entry.host_path = dos_name + " in the image " + *folder;
        } else if (folder) {
            entry.host_path = *folder;
            for (const std::string& name : where.path.components) entry.host_path += "/" + name;
        }
    }
    entries().push_back(std::move(entry));
    changed();
    return status;
}

void journal_program_troubles(std::vector<std::string> troubles)
{
    if (troubles.empty()) return;
    for (auto entry = entries().rbegin(); entry != entries().rend(); ++entry) {
        if (entry->kind != JournalEntry::Kind::program) continue;
        entry->troubles = std::move(troubles);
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

void journal_rename(const char* old_name, const char* new_name)
{
    Located from;
    Located to;
    if (locate(old_name, from) != DosError::none || locate(new_name, to) != DosError::none || from.path.is_root() ||
        to.path.is_root())
        return;
    JournalEntry entry{JournalEntry::Kind::renamed, from.path.name() + " " + to.path.name(), 0, true, {}, true, {}};
    if (const std::optional<std::string> folder = host_folder_of(from)) {
        entry.host_path = *folder;
        for (std::size_t i = 0; i + 1 < from.path.components.size(); ++i) entry.host_path += "/" + from.path.components[i];
    }
    entries().push_back(std::move(entry));
    changed();
}

const std::vector<JournalEntry>& journal() { return entries(); }

void clear_journal() { entries().clear(); }


} // namespace dos
