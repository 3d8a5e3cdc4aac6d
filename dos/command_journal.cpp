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

void (*entry_observer)() = nullptr;

void entry_added()
{
    if (entry_observer != nullptr) entry_observer();
}

} // namespace

int journal_command_line(const char* line, int status)
{
    entries().push_back({JournalEntry::Kind::command_line, line ? line : "", status, true, {}});
    entry_added();
    return status;
}

int journal_program(const char* dos_path, int status)
{
    JournalEntry entry{JournalEntry::Kind::program, dos_path ? dos_path : "", status, false, {}};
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
    entry_added();
    return status;
}

const std::vector<JournalEntry>& journal() { return entries(); }

void clear_journal() { entries().clear(); }

void on_journal_entry(void (*observer)()) { entry_observer = observer; }

} // namespace dos
