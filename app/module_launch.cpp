#include "app/app.hpp"

#include "dos/services/command_journal.hpp"
#include "dos/services/dos.hpp"
#include "dos/drive/drive_table.hpp"
#include "screen/text_screen.hpp"

const char* module_args[2];

void launch_config_module(int16_t* state)
{
    if (*state != 9) *state = 1;
    // Why the module's file is not there, when its first start could not rename it.
    std::string not_renamed;
    if (file_exists("qb734.ovl") == -1 && file_exists("qb734.exe") != -1) {
        if (rename_file("qb734.exe", "qb734.ovl") == 0) {
            dos::journal_rename("qb734.exe", "qb734.ovl"); // a change on the utility disk, for the account
        } else {
            const std::shared_ptr<dos::Drive> disk = dos::drive_of(0);
            const std::string why = disk ? disk->write_refusal() : "";
            not_renamed = "QB734.EXE could not be renamed QB734.OVL";
            if (!why.empty()) not_renamed += ": the utility disk is write-protected (the host's reason: " + why + ")";
        }
    }
    run_program("qb734.ovl", module_args);
    if (!not_renamed.empty()) dos::journal_program_reason(not_renamed);
    hide_cursor();
}
