// Rewrites c:\config.sys so that its first line loads the driver from
// install_dir and no other line loads it. The new file is assembled in a
// temporary file in the root of drive C; the interpreter copies it over
// c:\config.sys only once the driver files are in place, and until then
// c:\config.sys keeps every byte.
#include "dos/services/command_journal.hpp"
#include "dos/services/dos.hpp"
#include "dos/services/left_files.hpp"
#include "dos/services/write_failure.hpp"
#include "dos/drive/host.hpp"
#include "install/install.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

// How much of the old file is in memory at once, however long its lines:
// a block read, and a line held until its end up to LINE_HOLD bytes (a few
// bytes in the fuzz build, for many block edges in every input).
#ifdef QB734_SMALL_BLOCKS
constexpr std::size_t READ_BLOCK = 7;
constexpr std::size_t LINE_HOLD = 5;
#else
constexpr std::size_t READ_BLOCK = 65536;
constexpr std::size_t LINE_HOLD = 65536;
#endif

// The line being copied: where it starts in the temporary file, and whether
// it mentions the driver so far. tail holds its last bytes before the
// current piece (at most one short of the pattern), for a mention that
// straddles two pieces.
struct LineState {
    long long start = 0;
    bool mentions = false;
    char tail[PATTERN_LENGTH - 1] = {};
    std::size_t tail_length = 0;
};

// Whether the line, with piece as its next bytes, now mentions the driver;
// keeps its last bytes for the next piece.
bool piece_completes_mention(LineState& line, const char* piece, std::size_t length)
{
    char seam[2 * (PATTERN_LENGTH - 1)];
    const std::size_t head = std::min(length, PATTERN_LENGTH - 1);
    std::memcpy(seam, line.tail, line.tail_length);
    std::memcpy(seam + line.tail_length, piece, head);
    if (line_mentions_driver(seam, line.tail_length + head) || line_mentions_driver(piece, length)) return true;
    // The new tail: the last bytes of tail + piece.
    const std::size_t keep = std::min(line.tail_length + length, PATTERN_LENGTH - 1);
    if (length >= keep) {
        std::memcpy(line.tail, piece + length - keep, keep);
    } else {
        std::memmove(line.tail, line.tail + line.tail_length - (keep - length), keep - length);
        std::memcpy(line.tail + keep - length, piece, length);
    }
    line.tail_length = keep;
    return false;
}

// The temporary file must not outlive the rewrite, whatever its end; when
// the interpreter's "del" leaves it behind, it is removed directly.
void remove_temporary_file()
{
    dos::remove_own_file(TEMPORARY_FILE); // and forgets its note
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

// A line as the account shows it: without its line end, bytes outside
// printable ASCII as \xNN, a long one cut.
std::string shown_line(std::string_view bytes)
{
    constexpr std::size_t SHOWN = 160;
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.remove_suffix(1);
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < SHOWN; ++i) {
        const auto ch = static_cast<unsigned char>(bytes[i]);
        if (ch >= 0x20 && ch < 0x7F) {
            out += static_cast<char>(ch);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", ch);
            out += hex;
        }
    }
    if (bytes.size() > SHOWN) out += "...";
    return out;
}

// The lines the rewrite drops and the one it adds, for the account, which
// tells them once the new file is in place. Read again from the old file,
// which keeps every byte until then.
void journal_changed_lines(const char* driver_line, bool old_file_there)
{
    if (old_file_there) {
        if (DosFile* old_file = dos_fopen(CONFIG_SYS, "rb")) {
            std::string line;
            char block[4096];
            const auto take = [&] {
                if (line_mentions_driver(line.data(), line.size())) dos::journal_config_line('-', shown_line(line));
                line.clear();
            };
            for (std::size_t got; (got = dos_fread(block, sizeof block, old_file)) > 0;) {
                for (std::size_t i = 0; i < got; ++i) {
                    if (line.size() < 65536) line += block[i];
                    if (block[i] == '\n') take();
                }
            }
            if (!line.empty()) take();
            dos_fclose(old_file);
        }
    }
    dos::journal_config_line('+', shown_line(driver_line));
}

} // namespace

bool copy_lines_without_driver(DosFile* old_file, DosFile* temporary)
{
    // Every byte of a kept line as read, NULs included. A line is held until
    // its end while it fits in LINE_HOLD; a longer one goes to the temporary
    // file as it comes, and should it turn out to mention the driver the
    // file is cut back to where the line started (the only case that needs
    // the drive to cut a file), the rest of the line skipped.
    std::vector<char> block(READ_BLOCK);
    std::vector<char> held;
    held.reserve(LINE_HOLD);
    LineState line;
    line.start = dos_ftell(temporary);
    if (line.start < 0) return false;
    const auto write_held = [&] {
        const bool written = dos_fwrite(held.data(), held.size(), temporary) == held.size();
        held.clear();
        return written;
    };
    for (;;) {
        const std::size_t got = dos_fread(block.data(), block.size(), old_file);
        std::size_t at = 0;
        while (at < got) {
            const void* lf = std::memchr(block.data() + at, '\n', got - at);
            const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - block.data()) + 1 : got;
            const char* piece = block.data() + at;
            const std::size_t length = end - at;
            at = end;
            if (!line.mentions && piece_completes_mention(line, piece, length)) {
                line.mentions = true;
                held.clear();
                if (dos_ftell(temporary) != line.start && dos_ftruncate(temporary, line.start) != 0) return false;
            }
            if (!line.mentions) {
                held.insert(held.end(), piece, piece + length);
                if ((lf || held.size() > LINE_HOLD) && !write_held()) return false;
            }
            if (lf) {
                line = LineState{};
                line.start = dos_ftell(temporary);
            }
        }
        if (got < block.size()) break;
    }
    if (!held.empty() && !write_held()) return false; // the last line, without a line feed
    return dos_ferror(old_file) == 0 && dos_ferror(temporary) == 0;
}

int16_t assemble_config_sys()
{
    // Held before it exists: a signal that waits for the file's creation
    // (a disk image defers it until the entry is written) still finds it held.
    dos::hold_temporary_file(TEMPORARY_FILE);
    // Noted before it is made: the backup before its first line runs the
    // interpreter, and a run killed meanwhile leaves it. At most the old
    // lines and the driver's line, each with a CR added.
    dos::note_file_to_be_made(TEMPORARY_FILE, 2 * (bytes_to_copy(CONFIG_SYS) + 160));
    DosFile* temporary = dos_fopen(TEMPORARY_FILE, "w+t");
    if (temporary == nullptr) {
        dos::release_temporary_file(TEMPORARY_FILE);
        return REWRITE_FAILED;
    }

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
        dos::note_own_file(TEMPORARY_FILE); // whole now: a run killed outright leaves it for the next to remove
        journal_changed_lines(driver_line, false);
        return 0;
    }

    if (!copy_lines_without_driver(old_file, temporary)) return abandon_rewrite(temporary, old_file);
    dos_fclose(old_file);
    if (!finish_temporary(temporary)) return abandon_rewrite(nullptr, nullptr);
    dos::note_own_file(TEMPORARY_FILE);
    journal_changed_lines(driver_line, true);
    return 1;
}

int16_t replace_config_sys()
{
    const char* const copy_over = "copy c:\\qb4rvx.8@z  c:\\config.sys";
    run_command(copy_over);
    const FileComparison compared = compare_files(TEMPORARY_FILE, CONFIG_SYS);
    int16_t replaced = 1;
    if (compared == FileComparison::unreadable) {
        // What CONFIG.SYS holds is not known: neither replaced nor not.
        dos::journal_result_not_checked(copy_over);
        replaced = REPLACE_NOT_CHECKED;
    } else if (compared == FileComparison::differ) {
        dos::journal_result_not_whole(copy_over);
        dos::journal_failure_reason(copy_over, dos::why_writing_fails(CONFIG_SYS, bytes_to_copy(TEMPORARY_FILE)));
        replaced = 0;
    }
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
