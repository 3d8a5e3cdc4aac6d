#include "pc/terminal_capabilities.hpp"

// term.h defines macros named like ordinary words (columns, lines), so it is kept to this file.
#include <curses.h>
#include <term.h>

namespace pc {

TerminalFitness terminal_fitness(int fd)
{
    // Asked here and not left to newterm, which keeps memory it never gives back when TERM is unknown.
    int result = 0;
    if (setupterm(nullptr, fd, &result) != OK) return TerminalFitness::unknown;
    const char* cup = tigetstr("cup");
    const bool addressable = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
    del_curterm(cur_term);
    return addressable ? TerminalFitness::usable : TerminalFitness::cannot_place_cursor;
}

} // namespace pc
