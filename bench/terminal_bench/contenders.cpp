#include "bench/terminal_bench/contenders.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>

namespace bench {
namespace {

// qb734's help on its first item, shown by dialog too so that both help windows hold the same text.
const char* const configuration_help =
    "This selection allows you to configure and test your board.\n"
    "Enter the correct configuration options.  Press [F2] to\n"
    "view the proper settings on your memory card and manually\n"
    "set each switch as depicted on screen.  Exit this program,\n"
    "turn off your computer, and install your board.\n"
    "\n"
    "To test the memory chips on your board, choose this option\n"
    "again.  Press [F2] to view the chip test screen and then\n"
    "press [F5] to begin the test.\n";

std::vector<std::pair<std::string, std::string>> terminal_environment()
{
    return {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
}

} // namespace

Contender qb734_contender(const std::string& programs_folder, const Workspace& workspace)
{
    const std::string qb734 = programs_folder + "/qb734";
    const std::string sample = workspace.path() + "/qb734";
    const RunResult made = run_to_end(qb734, {"--sample", sample});
    if (!WIFEXITED(made.status) || WEXITSTATUS(made.status) != 0)
        throw std::runtime_error("qb734 --sample failed: " + made.output);

    Contender c;
    c.name = "qb734";
    c.launch.program = qb734;
    c.launch.arguments = {"--drive", "C=" + sample + "/drive_c"};
    c.launch.directory = sample + "/disk";
    c.launch.environment = terminal_environment();
    c.menu_marker = U"Press F1 for help, <ENTER> to choose";
    c.help_marker = U"CONFIGURATION";
    c.close_help = " ";
    c.quit = "\033OA\r"; // Exit is the item above the first; with nothing installed it ends at once
    // A window opens in 32 steps, each 20 timer waits of about 176 us; the start opens two.
    c.intended_help_ms = 32 * 20 * 0.176;
    c.intended_opening_ms = 2 * c.intended_help_ms;
    c.help_measured = "F1 on item 1 opens CONFIGURATION (32-step opening animation), Space closes it";
    return c;
}

Contender dialog_contender(const std::string& dialog, const Workspace& workspace)
{
    const std::string help_file = workspace.path() + "/help.txt";
    std::ofstream(help_file) << configuration_help;

    Contender c;
    c.name = "dialog";
    c.launch.program = dialog;
    // Rows 12-21 and columns 15-64, as qb734's MAIN MENU window.
    c.launch.arguments = {"--no-tags", "--begin", "12", "15", "--title", " MAIN MENU ", "--hfile", help_file,
                          "--menu", "Press F1 for help, <ENTER> to choose", "10", "50", "3",
                          "1", "Memory Configuration & Testing", "2", "Install EMS Driver", "3", "Exit"};
    c.launch.environment = terminal_environment();
    c.menu_marker = U"Install EMS Driver";
    c.help_marker = U"This selection allows you";
    c.close_help = "\r";
    c.quit = "\r";
    c.help_measured = "F1 opens --hfile's text box (the same 9 lines of help), Enter closes it";
    return c;
}

} // namespace bench
