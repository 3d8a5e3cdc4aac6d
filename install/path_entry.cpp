// The one-line path editor behind the destination directory and the backup
// name fields: insert mode except at the last position, Backspace, Delete and
// the arrows, Enter to validate, a refusal window and a fresh attempt.
#include "install/install.hpp"

#include "dos/services/command_journal.hpp"
#include "dos/services/dos.hpp"
#include "dos/services/write_failure.hpp"
#include "screen/key_codes.hpp"
#include "screen/text_screen.hpp"

#include <cstdio>
#include <cstring>

char install_dir[80] = "c:\\qbmem";
char backup_name[80] = "c:\\config.bak";
AttemptLeft attempt_left;

namespace {

// Text, prompt and the NUL after position M must all fit the 80-byte buffer.
constexpr int16_t LARGEST_LAST_POSITION = 78;

struct PathField {
    uint16_t column;      // C: first text cell, behind the ">" prompt
    uint16_t row;         // R
    int16_t last;         // M: last position the text may occupy
    char text[80];
    uint16_t cursor;      // P: 0..M, never past the end of the text
};

// Blanks from the cursor to the end of the field, before a character is removed,
// so that the redraw leaves no stale cell behind the shortened text.
void blank_from_cursor(const PathField& field)
{
    const int count = field.last - static_cast<int>(field.cursor) + 1;
    if (count > 0) {
        fill_chars_across(static_cast<uint16_t>(field.column + field.cursor), field.row,
                          static_cast<uint16_t>(count), 0x20);
    }
}

void remove_at_cursor(PathField& field)
{
    for (uint16_t i = field.cursor; field.text[i] != '\0'; ++i) field.text[i] = field.text[i + 1];
}

// Insert mode, except at the last position where the character replaces the one there.
void type_char(PathField& field, char ch)
{
    const char old = field.text[field.cursor];
    field.text[field.cursor] = ch;
    if (static_cast<int16_t>(field.cursor) >= field.last) return;
    ++field.cursor;
    if (old == '\0') return;
    char carried = old;
    uint16_t pos = field.cursor;
    for (;;) {
        const char own = field.text[pos];
        field.text[pos] = carried;
        if (carried == '\0' || static_cast<int16_t>(pos) == field.last) break;
        carried = own;
        ++pos;
    }
    // A character pushed past the last position is lost.
    field.text[pos + 1] = '\0';
}

void show_invalid_path()
{
    WindowPtr error = open_window(4, 12, 45, 17, scheme_of(SCHEME_STATUS), frame_styles[FRAME_DOUBLE], "ERROR");
    // Without its window the message would be left on the screen; the default
    // coming back in the field is then the only sign of the refusal.
    if (!error) return;
    put_text(6, 14, "The path you have chosen is invalid.");
    put_text(6, 15, "    Hit any key to retry...        ");
    read_key();
    close_window(std::move(error));
}

// Runs attempts until a path that accepted() takes is entered (0, the path
// in out) or Escape (-1).
int16_t edit_path(const Window* window, const char* default_text, const char* upper_default, char* out,
                  int16_t (*accepted)(const char*))
{
    if (window == nullptr) return -1;
    PathField field{};
    field.column = static_cast<uint16_t>(window->inner_left + 1);
    field.row = static_cast<uint16_t>(window->inner_top + 1);
    field.last = static_cast<int16_t>(window->right - window->left - 4);
    if (field.last > LARGEST_LAST_POSITION) field.last = LARGEST_LAST_POSITION;

    for (;;) {
        fill_chars_across(static_cast<uint16_t>(field.column - 1), field.row,
                          static_cast<uint16_t>(field.last + 2), 0x20);
        put_text(static_cast<uint16_t>(field.column - 1), field.row, ">");
        std::memset(field.text, 0, sizeof field.text);
        std::strcpy(field.text, default_text);
        put_text(field.column, field.row, field.text);
        field.cursor = static_cast<uint16_t>(std::strlen(default_text));

        for (;;) {
            set_cursor(field.row, static_cast<uint16_t>(field.column + field.cursor), 0);
            const uint16_t key = read_key();
            const uint8_t ch = char_of(key);
            const uint8_t sc = scan_of(key);

            if (ch == CHAR_ESCAPE) return -1;
            if (ch == CHAR_ENTER) {
                // Enter with the cursor at the start takes the default, whatever is shown.
                if (field.cursor == 0) std::strcpy(field.text, upper_default);
                break;
            }
            // Each test stands on its own: a keypad key with Num Lock on carries a
            // character and an arrow or Delete scan code, and both act.
            if (ch >= 0x21 && ch <= 0xFE) type_char(field, static_cast<char>(ch));
            if (ch == CHAR_BACKSPACE && field.cursor > 0) {
                --field.cursor;
                blank_from_cursor(field);
                remove_at_cursor(field);
            }
            if (sc == SCAN_DELETE) {
                blank_from_cursor(field);
                remove_at_cursor(field);
            }
            if (sc == SCAN_LEFT) {
                if (field.cursor > 0) --field.cursor;
            } else if (sc == SCAN_RIGHT) {
                if (static_cast<int16_t>(field.cursor) < field.last && field.text[field.cursor] != '\0') {
                    ++field.cursor;
                }
            }
            put_text(field.column, field.row, field.text);
        }

        if (accepted(field.text)) {
            std::strcpy(out, field.text);
            return 0;
        }
        show_invalid_path();
    }
}

// A backup under one of these names would be lost or would destroy what it
// keeps: refused like an invalid path. A driver file in the destination is
// one of them, since its copy comes after the backup. The drive probe runs
// either way.
int16_t backup_name_is_valid(const char* path)
{
    const int16_t valid = path_is_valid(path);
    return valid && !names_reserved_file(path) && !names_installed_driver(path) ? 1 : 0;
}

// A directory under the name of one of the program's own files would be
// taken for that file: the new CONFIG.SYS could never be assembled in it,
// and the next start's self-test would copy into it and leave a file there.
int16_t install_dir_is_valid(const char* path)
{
    const int16_t valid = path_is_valid(path);
    return valid && !names_reserved_file(path) ? 1 : 0;
}

// "c:\qbmem\" and "c:\qbmem" are one directory; the root keeps its backslash.
void drop_trailing_backslash(char* directory)
{
    const std::size_t length = std::strlen(directory);
    if (length > 3 && directory[length - 1] == '\\') directory[length - 1] = '\0';
}

} // namespace

int16_t enter_install_dir(const Window* window)
{
    if (edit_path(window, "c:\\qbmem", "C:\\QBMEM", install_dir, install_dir_is_valid) == -1) return -1;
    drop_trailing_backslash(install_dir);
    attempt_left = AttemptLeft{};
    dos::journal_installation_started(install_dir);
    if (file_exists(install_dir) == -1) {
        char command[100];
        std::snprintf(command, sizeof command, "mkdir %s", install_dir);
        run_command(command);
        // MD answering 0 is no proof; the account tells only a directory that is there.
        if (file_exists(install_dir) == -1) {
            dos::journal_result_not_whole(command);
            dos::journal_failure_reason(command, dos::why_writing_fails(install_dir));
        } else {
            attempt_left.directory_made = true;
        }
    }
    return 0;
}

int16_t enter_backup_name(const Window* window)
{
    return edit_path(window, "c:\\config.bak", "C:\\CONFIG.BAK", backup_name, backup_name_is_valid);
}
