#include "install/install.hpp"

#include "dos/dos.hpp"
#include "screen/text_screen.hpp"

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

// Shown instead of the completion window when the files or CONFIG.SYS are not
// what the installation meant to leave, so a failure is never reported as success.
void report_failed_installation(bool files_missing, bool config_missing)
{
    WindowPtr failure = open_window(16, 4, 60, 12, scheme_of(SCHEME_STATUS), frame_styles[FRAME_DOUBLE], "STATUS");
    uint16_t row = 6;
    put_text(17, row++, "  The installation failed:");
    if (files_missing) put_text(17, row++, "  the driver files were not copied.");
    if (config_missing) put_text(17, row++, "  C:\\CONFIG.SYS was not rewritten.");
    put_text(17, 10, "  Hit any key...");
    wait_for_any_key();
    close_window(std::move(failure));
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

    const int16_t rewritten = rewrite_config_sys();
    if (rewritten == -1) return;
    if (rewritten == REWRITE_FAILED) {
        // CONFIG.SYS is unchanged and nothing was copied yet.
        report_failed_installation(false, true);
        return;
    }

    WindowPtr status = open_status_window();
    put_text(21, 6, "File copying in progress.");
    copy_driver_files();
    close_window(std::move(status));
    set_video_mode(2);

    const bool files_missing = driver_files_installed() == 0;
    const bool config_missing = config_sys_loads_driver() == 0;
    if (files_missing || config_missing) {
        report_failed_installation(files_missing, config_missing);
        return;
    }
    *state = 9;
    status = open_status_window();
    put_text(21, 6, "  File copying completed.  ");
    put_text(21, 7, "  Hit any key...  ");
    wait_for_any_key();
    close_window(std::move(status));
}
