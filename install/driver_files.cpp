// The four driver files of the utility disk in the destination directory:
// asking before copies already there are overwritten, the copy command lines,
// and the check afterwards that every copy arrived whole.
#include "install/install.hpp"

#include "dos/dos.hpp"
#include "screen/text_screen.hpp"

#include <cstdio>
#include <cstring>

namespace {

struct DriverFile {
    const char* name;          // on the utility disk, the current directory
    const char* lookup_suffix; // appended to install_dir by the conflict check; null: not looked for
    const char* copy_prefix;
    const char* destination_suffix;
};

// In the order of the copies. qmml.sys is copied but never asked about.
constexpr DriverFile driver_files[] = {
    {"qmm.sys", "\\qmm.sys", "copy qmm.sys ", "\\qmm.sys "},
    {"qdisk.sys", "\\qdisk.sys", "copy qdisk.sys ", "\\qdisk.sys "},
    {"qspool.exe", "\\qspool.exe", "copy qspool.exe ", "\\qspool.exe "},
    {"qmml.sys", nullptr, "copy qmml.sys ", "\\qmml.sys "},
};

// 1 when both files can be read to their end and hold the same bytes.
int16_t same_contents(const char* first_path, const char* second_path)
{
    DosFile* first = dos_fopen(first_path, "rb");
    DosFile* second = dos_fopen(second_path, "rb");
    int16_t same = (first != nullptr && second != nullptr) ? 1 : 0;
    while (same) {
        const int a = dos_fgetc(first);
        const int b = dos_fgetc(second);
        if (a != b) same = 0;
        if (a == -1 || b == -1) break;
    }
    // An end of file met through a read error proves nothing.
    if (same && (dos_ferror(first) || dos_ferror(second))) same = 0;
    if (first) dos_fclose(first);
    if (second) dos_fclose(second);
    return same;
}

} // namespace

int16_t check_driver_conflict()
{
    int16_t count = 0;
    char path[100];
    for (const DriverFile& file : driver_files) {
        if (file.lookup_suffix == nullptr) continue;
        std::snprintf(path, sizeof path, "%s%s", install_dir, file.lookup_suffix);
        if (file_exists(path) == 0) ++count;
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
        const uint8_t ch = static_cast<uint8_t>(read_key() & 0xFF);
        if (ch == 0x1B || ch == 'n' || ch == 'N') {
            close_window(std::move(dialog));
            return 0;
        }
        if (ch == 0x0D || ch == 'y' || ch == 'Y') {
            close_window(std::move(dialog));
            return 1;
        }
    }
}

void copy_driver_files()
{
    const std::size_t length = std::strlen(install_dir);
    if (length > 0 && install_dir[length - 1] == '\\') install_dir[length - 1] = '\0';

    char destination[160];
    char command[160];
    for (const DriverFile& file : driver_files) {
        std::snprintf(destination, sizeof destination, "%s%s", install_dir, file.destination_suffix);
        std::snprintf(command, sizeof command, "%s%s", file.copy_prefix, destination);
        run_command(command);
    }
}

int16_t driver_files_installed()
{
    const std::size_t length = std::strlen(install_dir);
    const bool has_separator = length > 0 && install_dir[length - 1] == '\\';
    char installed[100];
    for (const DriverFile& file : driver_files) {
        std::snprintf(installed, sizeof installed, "%s%s%s", install_dir, has_separator ? "" : "\\", file.name);
        if (!same_contents(installed, file.name)) return 0;
    }
    return 1;
}
