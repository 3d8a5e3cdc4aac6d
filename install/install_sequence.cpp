#include "install/install.hpp"

#include "dos/services/dos.hpp"
#include "screen/text_screen.hpp"

#include <cstdio>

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

void wait_for_any_key()
{
    hide_cursor();
    read_key();
}

// Shown instead of the completion window, on the cleared screen, when the
// installation stopped: the step that failed, and what that left as it was,
// so that a failure is never reported as success. Each line stays within
// the window's 42 interior columns with a margin on the right.
void report_failed_installation(const char* const (&lines)[3])
{
    set_video_mode(2);
    WindowPtr failure = open_window(16, 4, 60, 12, scheme_of(SCHEME_STATUS), frame_styles[FRAME_DOUBLE], "STATUS");
    put_text(17, 6, "  The installation failed:");
    for (uint16_t i = 0; i < 3; ++i) {
        if (lines[i] != nullptr) put_text(17, static_cast<uint16_t>(7 + i), lines[i]);
    }
    put_text(17, 10, "  Hit any key...");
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
    else if (reason == BACKUP_FAILED) report_failed_installation(backup_failed);
    else report_failed_installation(not_assembled);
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
    if (check_driver_conflict() == 0) {
        close_entry_windows(std::move(path), std::move(instructions));
        return;
    }
    if (DosFile* driver = dos_fopen("qmm.sys", "r")) {
        dos_fclose(driver);
    } else {
        WindowPtr wrong_disk = open_window(30, 11, 62, 17, scheme_of(SCHEME_DIALOG), frame_styles[FRAME_DOUBLE], "ERROR");
        put_text(33, 13, "Incorrect disk.  QMM.SYS");
        put_text(33, 14, "not found.  Hit any key...");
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
    if (assembled == -1) return;
    if (assembled != 0 && assembled != 1) {
        report_stop_before_copying(assembled);
        return;
    }

    WindowPtr status = open_status_window();
    put_text(21, 6, "File copying in progress.");
    copy_driver_files();
    const char* not_copied = driver_file_not_installed();
    const bool replaced = not_copied == nullptr && replace_config_sys() == 1 && config_sys_loads_driver() == 1;
    if (not_copied != nullptr) discard_config_sys();
    close_window(std::move(status));

    if (not_copied != nullptr && file_exists(install_dir) == -1) {
        // MD makes one folder at a time: the copies had nowhere to go, and
        // naming a driver file would send the person looking for the wrong fault.
        const char* const lines[3] = {"  the directory could not be made.",
                                      "  C:\\CONFIG.SYS was not changed; no", "  driver file was copied."};
        report_failed_installation(lines);
        return;
    }
    if (not_copied != nullptr) {
        char copy_failed[48];
        std::snprintf(copy_failed, sizeof copy_failed, "  the driver file %s could not", not_copied);
        const char* const lines[3] = {copy_failed, "  be copied.  C:\\CONFIG.SYS was not", "  changed."};
        report_failed_installation(lines);
        return;
    }
    if (!replaced) {
        const char* const lines[3] = {"  the driver files were copied, but", "  C:\\CONFIG.SYS could not be replaced",
                                      "  by the new one."};
        report_failed_installation(lines);
        return;
    }
    set_video_mode(2);
    *state = 9;
    status = open_status_window();
    put_text(21, 6, "  File copying completed.  ");
    put_text(21, 7, "  Hit any key...  ");
    wait_for_any_key();
    close_window(std::move(status));
}
