// The two programs measured side by side, and how each is driven: qb734 at
// its main menu, and dialog showing a menu of the same size and items.
#pragma once
#include "bench/terminal_bench/pty_program.hpp"
#include "bench/workspace.hpp"

#include <string>

namespace bench {

struct Contender {
    std::string name;
    LaunchSettings launch;
    std::u32string menu_marker; // on the screen once the menu is up
    std::u32string help_marker; // on the screen while the help is up
    std::string down = "\033OB"; // keys as a terminal in keypad-transmit mode sends them
    std::string up = "\033OA";
    std::string help = "\033OP"; // F1
    std::string close_help;
    std::string quit;            // from the first item
    double intended_opening_ms = 0; // what its opening animation is meant to take (0: none)
    double intended_help_ms = 0;    // and that of its help window
    std::string help_measured;      // what "opening and closing help" is for this program
};

// qb734 from the folder beside this program, on a sample utility disk made in the workspace.
Contender qb734_contender(const std::string& programs_folder, const Workspace& workspace);
// Debian's dialog --menu, with the same help text behind F1 (--hfile).
Contender dialog_contender(const std::string& dialog, const Workspace& workspace);

} // namespace bench
