// Rewrites c:\config.sys so that its first line loads the driver from
// install_dir and no other line loads it. The new file is assembled in a
// temporary file in the root of drive C; the interpreter copies it over
// c:\config.sys only once the driver files are in place, and until then
// c:\config.sys keeps every byte.
#include "dos/command_journal.hpp"
#include "dos/dos.hpp"
#include "dos/host.hpp"
#include "install/install.hpp"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const TEMPORARY_FILE = "c:\\qb4rvx.8@z";
const char* const CONFIG_SYS = "c:\\config.sys";
const char* const MATCH_PATTERN = "qmm.sys";
constexpr std::size_t PATTERN_LENGTH = 7;
constexpr std::size_t FIRST_LINE_CAPACITY = 160;

// "device = " install_dir "\qmm.sys " (the trailing space belongs to it),
// with one backslash before the name also for the root.
bool build_driver_line(char (&line)[160])
{
    char driver[100];
    if (!path_in_install_dir(driver, sizeof driver, "qmm.sys")) return false;
    std::snprintf(line, sizeof line, "device = %s ", driver);
    return true;
}

uint8_t ascii_lower(uint8_t ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<uint8_t>(ch + 0x20) : ch; }

// The pattern anywhere in the line, case ignored; NUL bytes are ordinary bytes here.
bool line_mentions_driver(const char* bytes, std::size_t length)
{
    for (std::size_t at = 0; at + PATTERN_LENGTH <= length; ++at) {
        std::size_t matched = 0;
        while (matched < PATTERN_LENGTH &&
               ascii_lower(static_cast<uint8_t>(bytes[at + matched])) == static_cast<uint8_t>(MATCH_PATTERN[matched]))
            ++matched;
        if (matched == PATTERN_LENGTH) return true;
    }
    return false;
}

// One line of the old file with its line feed, of any length: the buffer
// starts at the size one line usually needs and grows when a line is longer.
struct OldLine {
    char* bytes = nullptr;
    std::size_t length = 0;
    std::size_t capacity = 0;

    OldLine() = default;
    OldLine(const OldLine&) = delete;
    OldLine& operator=(const OldLine&) = delete;
    ~OldLine() { std::free(bytes); }

    bool append(char ch)
    {
        if (length == capacity) {
            const std::size_t grown = capacity == 0 ? FIRST_LINE_CAPACITY : capacity * 2;
            char* larger = static_cast<char*>(std::realloc(bytes, grown));
            if (larger == nullptr) return false;
            bytes = larger;
            capacity = grown;
        }
        bytes[length++] = ch;
        return true;
    }
};

enum class ReadResult { line, end, failed };

// Reads up to and including the next line feed, or to the end of the file.
ReadResult read_line(DosFile* file, OldLine& line)
{
    line.length = 0;
    for (;;) {
        const int ch = dos_fgetc(file);
        if (ch < 0) break;
        if (!line.append(static_cast<char>(ch))) return ReadResult::failed;
        if (ch == '\n') return ReadResult::line;
    }
    if (dos_ferror(file) != 0) return ReadResult::failed;
    return line.length == 0 ? ReadResult::end : ReadResult::line;
}

// The temporary file must not outlive the rewrite, whatever its end; when
// the interpreter's "del" leaves it behind, it is removed directly.
void remove_temporary_file()
{
    if (file_exists(TEMPORARY_FILE) == 0) delete_file(TEMPORARY_FILE);
    dos::release_temporary_file(TEMPORARY_FILE);
}


int16_t abandon_rewrite(DosFile* temporary, DosFile* old_file, int16_t result = REWRITE_FAILED)
{
    if (old_file != nullptr) dos_fclose(old_file);
    if (temporary != nullptr) dos_fclose(temporary);
    run_command("del c:\\qb4rvx.8@z");
    remove_temporary_file();
    return result;
}

// A write error may surface only when the buffered bytes reach the disk.
bool finish_temporary(DosFile* temporary)
{
    const bool flushed = dos_fflush(temporary) == 0 && dos_ferror(temporary) == 0;
    const bool closed = dos_fclose(temporary) == 0;
    return flushed && closed;
}

} // namespace

bool copy_lines_without_driver(DosFile* old_file, DosFile* temporary)
{
    OldLine line;
    for (;;) {
        const ReadResult read = read_line(old_file, line);
        if (read == ReadResult::failed) return false;
        if (read == ReadResult::end) return true;
        if (line_mentions_driver(line.bytes, line.length)) continue;
        // Every byte as read, NULs included: nothing of a kept line is lost.
        if (dos_fwrite(line.bytes, line.length, temporary) != line.length) return false;
    }
}

int16_t assemble_config_sys()
{
    DosFile* temporary = dos_fopen(TEMPORARY_FILE, "w+t");
    if (temporary == nullptr) return REWRITE_FAILED;
    dos::hold_temporary_file(TEMPORARY_FILE);

    const int16_t backup = backup_config_sys();
    if (backup != 1) return abandon_rewrite(temporary, nullptr, backup);

    char driver_line[160];
    if (!build_driver_line(driver_line) || dos_fputs(driver_line, temporary) != 0 || dos_fputs("\n", temporary) != 0)
        return abandon_rewrite(temporary, nullptr);

    DosFile* old_file = dos_fopen(CONFIG_SYS, "r");
    if (old_file == nullptr) {
        // There but unreadable is not absent: its lines would be lost.
        if (file_exists(CONFIG_SYS) == 0) return abandon_rewrite(temporary, nullptr, CONFIG_SYS_UNREADABLE);
        if (!finish_temporary(temporary)) return abandon_rewrite(nullptr, nullptr);
        return 0;
    }

    if (!copy_lines_without_driver(old_file, temporary)) return abandon_rewrite(temporary, old_file);
    dos_fclose(old_file);
    if (!finish_temporary(temporary)) return abandon_rewrite(nullptr, nullptr);
    return 1;
}

int16_t replace_config_sys()
{
    const char* const copy_over = "copy c:\\qb4rvx.8@z  c:\\config.sys";
    run_command(copy_over);
    const int16_t replaced = files_match(TEMPORARY_FILE, CONFIG_SYS);
    if (!replaced) dos::journal_result_not_whole(copy_over);
    discard_config_sys();
    return replaced;
}

void discard_config_sys()
{
    run_command("del c:\\qb4rvx.8@z");
    remove_temporary_file();
}

int16_t config_sys_loads_driver()
{
    DosFile* file = dos_fopen(CONFIG_SYS, "r");
    if (file == nullptr) return 0;
    char first_line[FIRST_LINE_CAPACITY];
    std::size_t length = 0;
    for (;;) {
        const int ch = dos_fgetc(file);
        if (ch < 0 || length == sizeof first_line - 1) break;
        first_line[length++] = static_cast<char>(ch);
        if (ch == '\n') break;
    }
    first_line[length] = '\0';
    dos_fclose(file);

    char expected[160];
    if (!build_driver_line(expected)) return 0;
    std::strcat(expected, "\n");
    return std::strcmp(first_line, expected) == 0 ? 1 : 0;
}
