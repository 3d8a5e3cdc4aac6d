// Offers to keep a copy of the old CONFIG.SYS before it is rewritten: silently
// the first time, through up to three cascading windows once a backup exists.
// A backup that was asked for and did not arrive whole stops the installation.
#include "dos/names/ascii.hpp"
#include "dos/services/command_journal.hpp"
#include "dos/services/dos.hpp"
#include "dos/services/write_failure.hpp"
#include "install/install.hpp"
#include "screen/key_codes.hpp"
#include "screen/text_screen.hpp"
#include "screen/windows.hpp"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace {

const char* const CONFIG_SYS = "c:\\config.sys";
const char* const CONFIG_BAK = "c:\\config.bak";

enum class Presence { absent, readable, unreadable };

// Whether a file is there is DOS's attribute query; a file that is there but
// cannot be opened is not absent, and must not be treated as if it were.
Presence presence_of(const char* path)
{
    if (file_exists(path) == -1) return Presence::absent;
    DosFile* file = dos_fopen(path, "r");
    if (file == nullptr) return Presence::unreadable;
    dos_fclose(file);
    return Presence::readable;
}

// Runs the backup's copy line; the backup counts only once it holds every byte
// of CONFIG.SYS.
int16_t copy_backup(const char* command, const char* backup)
{
    if (names_a_folder(backup)) return BACKUP_FAILED; // the copy would land inside it
    if (one_file_on_the_host(CONFIG_SYS, backup)) {
        // A second link to CONFIG.SYS: COPY refuses to copy a file onto itself,
        // and none is needed, as the rewrite puts a new file in CONFIG.SYS's
        // place and the link keeps the old bytes.
        char note[160];
        std::snprintf(note, sizeof note, "%s is a second link to C:\\CONFIG.SYS: it keeps the old C:\\CONFIG.SYS as the backup",
                      backup);
        for (char* ch = note; *ch != ' '; ++ch) *ch = dos::upper_ascii(*ch);
        dos::journal_note(note);
        return 1;
    }
    run_command(command);
    if (files_match(CONFIG_SYS, backup)) {
        std::snprintf(attempt_left.backup, sizeof attempt_left.backup, "%s", backup);
        for (char* ch = attempt_left.backup; *ch != '\0'; ++ch) *ch = dos::upper_ascii(*ch);
        return 1;
    }
    dos::journal_result_not_whole(command);
    dos::journal_failure_reason(command, dos::why_writing_fails(backup, bytes_to_copy(CONFIG_SYS)));
    return BACKUP_FAILED;
}

// y, n or Escape, by the character byte; every other key is ignored.
uint8_t read_yes_no()
{
    for (;;) {
        const uint8_t ch = char_of(read_key());
        if (ch == CHAR_ESCAPE) return CHAR_ESCAPE;
        if (ch == 'n' || ch == 'N') return 'n';
        if (ch == 'y' || ch == 'Y') return 'y';
    }
}

WindowPtr open_dialog(int16_t left, int16_t top, int16_t right, int16_t bottom, const char* title)
{
    return open_window(left, top, right, bottom, scheme_of(SCHEME_DIALOG), frame_styles[FRAME_DOUBLE], title);
}

} // namespace

int16_t backup_config_sys()
{
    const Presence config_sys = presence_of(CONFIG_SYS);
    if (config_sys == Presence::absent) return 1;
    if (config_sys == Presence::unreadable) return CONFIG_SYS_UNREADABLE;
    const Presence config_bak = presence_of(CONFIG_BAK);
    if (config_bak == Presence::absent) return copy_backup("copy c:\\config.sys c:\\config.bak", CONFIG_BAK);
    if (config_bak == Presence::unreadable) return CONFIG_BAK_UNREADABLE;

    // A window that cannot open counts as Escape: the user could not answer it.
    WindowPtr question = open_dialog(10, 12, 46, 17, "BACKUP");
    if (!question) return -1;
    put_text(11, 14, " Do you wish to back up your old ");
    put_text(11, 15, " C:\\CONFIG.SYS file? (y/n/ESC)");
    uint8_t answer = read_yes_no();
    if (answer != 'y') {
        close_window(std::move(question));
        return answer == 'n' ? 1 : -1;
    }

    WindowPtr reminder = open_dialog(12, 14, 60, 19, "REMINDER");
    if (!reminder) {
        close_window(std::move(question));
        return -1;
    }
    put_text(13, 16, " Your old C:\\CONFIG.SYS will be copied to ");
    put_text(13, 17, " C:\\CONFIG.BAK.  Is this ok? (y/n/ESC) ");
    answer = read_yes_no();
    if (answer != 'n') {
        close_window(std::move(reminder));
        close_window(std::move(question));
        if (answer == CHAR_ESCAPE) return -1;
        return copy_backup("copy c:\\config.sys c:\\config.bak", CONFIG_BAK);
    }

    WindowPtr new_name = open_dialog(14, 16, 61, 21, "CHANGE BACKUP NAME");
    int16_t result = -1;
    if (new_name && enter_backup_name(new_name.get()) != -1) {
        // The copy runs while the windows are open; closing them covers its output.
        char command[100];
        std::snprintf(command, sizeof command, "copy c:\\config.sys %s", backup_name);
        result = copy_backup(command, backup_name);
    }
    close_window(std::move(new_name));
    close_window(std::move(reminder));
    close_window(std::move(question));
    return result;
}
