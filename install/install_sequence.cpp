#include "dos/names/ascii.hpp"
#include "install/install.hpp"

#include "dos/services/command_journal.hpp"
#include "dos/services/dos.hpp"
#include "dos/services/write_failure.hpp"
#include "screen/text_screen.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* const install_instructions[5] = {
    " The Installation program will copy the EMS driver from",
    " the utility disk to your system's fixed disk drive under",
    " the C:\\QBMEM subdirectory. Hit <Enter> key to accept",
    " the default drive and directory or type in the full",
    " path name that you wish to use to change the default.",
};

WindowPtr open_status_window()
{
    return open_window(20, 4, 50, 9, scheme_of(SCHEME_STATUS), frame_styles[FRAME_DOUBLE], "STATUS");
}

std::string upper_path(const char* path) { return dos::upper_ascii(path); }

// The backup that was asked for: the typed name, or C:\CONFIG.BAK.
const char* backup_name_used() { return backup_name; }

void wait_for_any_key()
{
    hide_cursor();
    read_key();
}

// The failure window's lines, each within its 42 interior columns with a
// margin on the right.
constexpr std::size_t LINE_ROOM = 41;

// What the stopped installation left, in lines for the failure window: the
// directory it made and the backup it made, if any; none when it left nothing.
std::vector<std::string> left_lines()
{
    std::vector<std::string> parts;
    if (attempt_left.directory_made) parts.push_back(std::string("the directory ") + upper_path(install_dir));
    if (attempt_left.backup[0] != '\0') parts.push_back(std::string("the backup ") + attempt_left.backup);
    if (parts.empty()) return {};
    std::vector<std::string> lines{"  It left " + parts[0] + (parts.size() > 1 ? "" : ".")};
    if (parts.size() > 1) lines.push_back("  and " + parts[1] + ".");
    return lines;
}

// Shown instead of the completion window, on the cleared screen, when the
// installation stopped: the step that failed, the host's reason where it is
// known, and what that left, so that a failure is never reported as
// success. The account tells the same, with the reason and what it left.
void report_failed_installation(const char* const (&lines)[3], const std::string& reason = {})
{
    std::vector<std::string> shown;
    for (const char* line : lines)
        if (line != nullptr) shown.push_back(line);
    if (!reason.empty()) shown.push_back("  (" + reason + ")");
    for (std::string& line : left_lines()) shown.push_back(std::move(line));
    for (std::string& line : shown)
        if (line.size() > LINE_ROOM) line.resize(LINE_ROOM);

    std::string why = lines[0] == nullptr ? "" : lines[0];
    for (std::size_t i = 1; i < 3; ++i)
        if (lines[i] != nullptr) why += std::string(" ") + (lines[i][0] == ' ' ? lines[i] + 2 : lines[i]);
    why = why.substr(why.find_first_not_of(' '));
    for (std::size_t twice; (twice = why.find("  ")) != std::string::npos;) why.erase(twice, 1);
    if (!reason.empty()) why += " The host's reason: " + reason + ".";
    dos::journal_installation_ended(dos::JournalEntry::failed, why);

    set_video_mode(2);
    const auto rows = static_cast<int16_t>(shown.size());
    WindowPtr failure = open_window(16, 4, 60, static_cast<int16_t>(9 + rows), scheme_of(SCHEME_STATUS),
                                    frame_styles[FRAME_DOUBLE], "STATUS");
    put_text(17, 6, "  The installation failed:");
    for (uint16_t i = 0; i < shown.size(); ++i) put_text(17, static_cast<uint16_t>(7 + i), shown[i].c_str());
    put_text(17, static_cast<uint16_t>(7 + rows), "  Hit any key...");
    wait_for_any_key();
    close_window(std::move(failure));
}

// A stop before any driver file was copied: CONFIG.SYS and its backup keep every byte.
void report_stop_before_copying(int16_t reason)
{
    static const char* const unreadable_config_sys[3] = {
        "  C:\\CONFIG.SYS exists but cannot be",
        "  read.  It was not changed; no driver",
        "  file was copied.",
    };
    static const char* const unreadable_config_bak[3] = {
        "  C:\\CONFIG.BAK exists but cannot be",
        "  read.  Neither file was changed; no",
        "  driver file was copied.",
    };
    static const char* const backup_failed[3] = {
        "  the backup of C:\\CONFIG.SYS could not",
        "  be made.  C:\\CONFIG.SYS was not",
        "  changed; no driver file was copied.",
    };
    static const char* const not_assembled[3] = {
        "  the new C:\\CONFIG.SYS could not be",
        "  written.  C:\\CONFIG.SYS was not",
        "  changed; no driver file was copied.",
    };
    if (reason == CONFIG_SYS_UNREADABLE) report_failed_installation(unreadable_config_sys);
    else if (reason == CONFIG_BAK_UNREADABLE) report_failed_installation(unreadable_config_bak);
    else if (reason == BACKUP_FAILED) report_failed_installation(backup_failed, dos::why_writing_fails(backup_name_used()));
    else report_failed_installation(not_assembled, dos::why_writing_fails("c:\\qb4rvx.8@z", bytes_to_copy("c:\\config.sys")));
}

// Leaves the sequence from the path or disk steps: both windows close.
void close_entry_windows(WindowPtr path, WindowPtr instructions)
{
    hide_cursor();
    close_window(std::move(path));
    close_window(std::move(instructions));
}

} // namespace

void install_drivers(int16_t* state)
{
    WindowPtr instructions = open_window(10, 4, 69, 13, scheme_of(SCHEME_INSTALL), frame_styles[FRAME_SINGLE],
                                         " Driver Installation ");
    write_window_lines(instructions.get(), 5, install_instructions);
    WindowPtr path = open_window(10, 18, 69, 22, scheme_of(SCHEME_INSTALL), frame_styles[FRAME_SINGLE],
                                 " Type in new path ");
    if (enter_install_dir(path.get()) == -1) {
        close_entry_windows(std::move(path), std::move(instructions));
        return;
    }
    if (file_exists(install_dir) == -1) {
        // MD makes one folder at a time: nothing else is tried, the backup
        // included, so that a stop here leaves the drive as it was.
        close_entry_windows(std::move(path), std::move(instructions));
        const char* const lines[3] = {"  the directory could not be made.",
                                      "  C:\\CONFIG.SYS was not changed; no", "  driver file was copied."};
        report_failed_installation(lines, dos::why_writing_fails(install_dir));
        return;
    }
    if (check_driver_conflict() == 0) {
        close_entry_windows(std::move(path), std::move(instructions));
        dos::journal_installation_ended(dos::JournalEntry::declined,
                                        "the drivers are already in " + upper_path(install_dir) + ", not overwritten");
        return;
    }
    if (DosFile* driver = dos_fopen("qmm.sys", "r")) {
        dos_fclose(driver);
    } else {
        WindowPtr wrong_disk = open_window(30, 11, 62, 17, scheme_of(SCHEME_DIALOG), frame_styles[FRAME_DOUBLE], "ERROR");
        put_text(33, 13, "Incorrect disk.  QMM.SYS");
        put_text(33, 14, "not found.  Hit any key...");
        dos::journal_installation_ended(dos::JournalEntry::failed, "the utility disk holds no QMM.SYS");
        read_key();
        close_window(std::move(wrong_disk));
        close_entry_windows(std::move(path), std::move(instructions));
        return;
    }
    close_window(std::move(path));
    close_window(std::move(instructions));

    // The new CONFIG.SYS waits in its temporary file until the drivers are
    // in place, so that it never loads a driver that is not there.
    const int16_t assembled = assemble_config_sys();
    if (assembled == -1) {
        dos::journal_installation_ended(dos::JournalEntry::declined, "a backup question was left with Escape");
        return;
    }
    if (assembled != 0 && assembled != 1) {
        report_stop_before_copying(assembled);
        return;
    }

    WindowPtr status = open_status_window();
    put_text(21, 6, "File copying in progress.");
    copy_driver_files();
    const char* not_copied = driver_file_not_installed();
    // Asked at once: removing the new CONFIG.SYS's temporary file gives back room.
    char installed[100];
    const std::string copy_reason = not_copied != nullptr && path_in_install_dir(installed, sizeof installed, not_copied)
                                        ? dos::why_writing_fails(installed, bytes_to_copy(not_copied))
                                        : "";
    const int16_t replace = not_copied == nullptr ? replace_config_sys() : 0;
    const bool replaced = replace == 1 && config_sys_loads_driver() == 1;
    if (not_copied != nullptr) discard_config_sys();
    close_window(std::move(status));

    if (not_copied != nullptr && file_exists(install_dir) == -1) {
        // The directory went away after it was made: naming a driver file
        // would send the person looking for the wrong fault.
        const char* const lines[3] = {"  the directory could not be made.",
                                      "  C:\\CONFIG.SYS was not changed; no", "  driver file was copied."};
        report_failed_installation(lines, dos::why_writing_fails(install_dir));
        return;
    }
    if (not_copied != nullptr) {
        char copy_failed[48];
        std::snprintf(copy_failed, sizeof copy_failed, "  the driver file %s could not", not_copied);
        const char* const lines[3] = {copy_failed, "  be copied.  C:\\CONFIG.SYS was not", "  changed."};
        report_failed_installation(lines, copy_reason);
        return;
    }
    if (replace == REPLACE_NOT_CHECKED) {
        const char* const lines[3] = {"  the driver files were copied, but", "  C:\\CONFIG.SYS could not be read",
                                      "  back: it could not be checked."};
        report_failed_installation(lines);
        return;
    }
    if (!replaced) {
        const char* const lines[3] = {"  the driver files were copied, but", "  C:\\CONFIG.SYS could not be replaced",
                                      "  by the new one."};
        report_failed_installation(lines, replace == 1 ? "" : dos::why_writing_fails("c:\\config.sys", bytes_to_copy("c:\\config.sys")));
        return;
    }
    dos::journal_installation_ended(dos::JournalEntry::completed);
    set_video_mode(2);
    *state = 9;
    status = open_status_window();
    put_text(21, 6, "  File copying completed.  ");
    put_text(21, 7, "  Hit any key...  ");
    wait_for_any_key();
    close_window(std::move(status));
}
