// The four driver files of the utility disk in the destination directory:
// asking before copies already there are overwritten, the copy command lines,
// and the check afterwards that every copy arrived whole.
#include "install/install.hpp"

#include "dos/services/command_journal.hpp"
#include "dos/services/dos.hpp"
#include "dos/services/write_failure.hpp"
#include "screen/key_codes.hpp"
#include "screen/text_screen.hpp"

#include <cstdio>

namespace {

struct DriverFile {
    const char* name;      // on the utility disk, the current directory
    const char* shown;     // as DOS shows it, in a message
    bool looked_for;       // by the conflict check
    const char* copy_prefix;
};

// In the order of the copies. qmml.sys is copied but never asked about.
constexpr DriverFile driver_files[] = {
    {"qmm.sys", "QMM.SYS", true, "copy qmm.sys "},
    {"qdisk.sys", "QDISK.SYS", true, "copy qdisk.sys "},
    {"qspool.exe", "QSPOOL.EXE", true, "copy qspool.exe "},
    {"qmml.sys", "QMML.SYS", false, "copy qmml.sys "},
};

} // namespace

int16_t check_driver_conflict()
{
    int16_t count = 0;
    char path[100];
    for (const DriverFile& file : driver_files) {
        if (!file.looked_for) continue;
        if (path_in_install_dir(path, sizeof path, file.name) && file_exists(path) == 0) ++count;
    }
    if (count == 0) return 1;

    WindowPtr dialog = open_window(25, 10, 67, 15, scheme_of(SCHEME_DIALOG), frame_styles[FRAME_DOUBLE],
                                   "CONFLICT DETECTED");
    // Without the question on the screen no answer can be asked for: abandon
    // rather than overwrite files the person was never told about.
    if (!dialog) return 0;
    put_text(27, 12, " Do you wish to overwrite existing");
    put_text(27, 13, " files in the directory? (y/n/ESC)");
    for (;;) {
        const uint8_t ch = char_of(read_key());
        if (ch == CHAR_ESCAPE || ch == 'n' || ch == 'N') {
            close_window(std::move(dialog));
            return 0;
        }
        if (ch == CHAR_ENTER || ch == 'y' || ch == 'Y') {
            close_window(std::move(dialog));
            return 1;
        }
    }
}

namespace {

// Each line ends with a space behind the destination, as the interpreter
// has always been handed it.
void copy_line(const DriverFile& file, const char* destination, char (&command)[160])
{
    std::snprintf(command, sizeof command, "%s%s ", file.copy_prefix, destination);
}

} // namespace


void copy_driver_files()
{
    char destination[100];
    char command[160];
    for (const DriverFile& file : driver_files) {
        if (!path_in_install_dir(destination, sizeof destination, file.name)) continue;
        // A folder under the driver's name would take the copy inside it; the
        // check afterwards tells that the driver is not there.
        if (names_a_folder(destination)) continue;
        copy_line(file, destination, command);
        const bool there_before = file_exists(destination) == 0;
        run_command(command);
        if (there_before) dos::journal_replaced_file(command); // its old bytes are gone
    }
}

const char* driver_file_not_installed()
{
    const char* first = nullptr;
    char installed[100];
    char command[160];
    for (const DriverFile& file : driver_files) {
        if (!path_in_install_dir(installed, sizeof installed, file.name)) return file.shown;
        if (files_match(installed, file.name)) continue;
        // A copy that exited 0 and is not whole must not be told as copied.
        copy_line(file, installed, command);
        dos::journal_result_not_whole(command);
        dos::journal_failure_reason(command, dos::why_writing_fails(installed, bytes_to_copy(file.name)));
        if (first == nullptr) first = file.shown;
    }
    return first;
}

int16_t names_installed_driver(const char* path)
{
    char installed[100];
    for (const DriverFile& file : driver_files) {
        if (path_in_install_dir(installed, sizeof installed, file.name) && same_dos_file(path, installed)) return 1;
    }
    return 0;
}
