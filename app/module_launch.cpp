#include "app/app.hpp"

#include "dos/services/command_journal.hpp"
#include "dos/services/dos.hpp"
#include "screen/text_screen.hpp"

const char* module_args[2];

void launch_config_module(int16_t* state)
{
    if (*state != 9) *state = 1;
    if (file_exists("qb734.ovl") == -1 && rename_file("qb734.exe", "qb734.ovl") == 0)
        dos::journal_rename("qb734.exe", "qb734.ovl"); // a change on the utility disk, for the account
    run_program("qb734.ovl", module_args);
    hide_cursor();
}
