#include "app/app.hpp"

#include "dos/services/dos.hpp"
#include "dos/services/left_files.hpp"
#include "dos/drive/host.hpp"
#include "pc/machine.hpp"
#include "screen/key_codes.hpp"
#include "screen/text_screen.hpp"

namespace {
constexpr const char* copy_source = "c:\\qb8@z.m3q";
constexpr const char* copy_target = "c:\\qb8@z.m5q";

constexpr const char* error_lines[] = {
    "Preliminary tests show that DOS is not working properly.",
    "Your PATH or COMMAND.COM may be missing.  If you continue",
    "with this program some of the options may not work.",
    "Press any key to continue or press <ESC> to return to",
    "DOS.",
};
} // namespace

// Proves once that the interpreter really runs a "copy": only a target the copy
// itself made counts, so one left by an earlier run is removed first, and so
// is a link or FIFO at the name (created as the program's own file, then
// deleted). What still stands there (a folder, a read-only file) would take
// the copy inside or refuse it: then the copy is not run and the test fails.
void test_command_interpreter()
{
    dos::hold_temporary_file(copy_source);
    dos::hold_temporary_file(copy_target);
    // The start removed what an earlier run left and proved its own: a file
    // still at either name is somebody's, and its end, if the check ends it, is told.
    const bool were_there[] = {file_exists(copy_source) != -1, file_exists(copy_target) != -1};
    // Noted before they are made (a byte each), so that a run killed at any
    // moment of the check leaves them to the next.
    dos::note_file_to_be_made(copy_source, 1);
    dos::note_file_to_be_made(copy_target, 1);
    if (DosFile* stale = dos_fopen(copy_target, "w")) dos_fclose(stale);
    delete_file(copy_target);
    const bool target_free = file_exists(copy_target) == -1;
    if (DosFile* source = dos_fopen(copy_source, "w")) {
        dos_fputc(' ', source);
        dos_fclose(source);
        dos::note_own_file(copy_source);
    }
    if (target_free) {
        run_command("copy c:\\qb8@z.m3q c:\\qb8@z.m5q");
        dos::note_own_file(copy_target);
    }
    dos::remove_own_file(copy_source);
    dos::release_temporary_file(copy_source);
    DosFile* target = target_free ? dos_fopen(copy_target, "r") : nullptr;
    if (target) {
        dos_fclose(target);
    } else {
        WindowPtr error = open_window(9, 10, 70, 18, scheme_of(SCHEME_DIALOG), frame_styles[FRAME_DOUBLE], " DOS ERROR ");
        uint16_t row = 12;
        for (const char* line : error_lines) put_text(11, row++, line);
        const uint8_t c = char_of(read_key());
        close_window(std::move(error));
        if (c == CHAR_ESCAPE) {
            set_video_mode(2);
            pc::exit_program(0);
        }
    }
    dos::remove_own_file(copy_target);
    dos::release_temporary_file(copy_target);
    if (were_there[0] && file_exists(copy_source) == -1) dos::tell_unproven_file_removed(copy_source);
    if (were_there[1] && file_exists(copy_target) == -1) dos::tell_unproven_file_removed(copy_target);
}
