#include "pc/terminal_capabilities.hpp"

// term.h defines macros named like ordinary words (columns, lines), so it is kept to this file.
#include <curses.h>
#include <term.h>

namespace pc {

bool terminal_can_address_cursor(int fd)
{
    int result = 0;
    if (setupterm(nullptr, fd, &result) != OK) return true;
    const char* cup = tigetstr("cup");
    const bool addressable = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
    del_curterm(cur_term);
    return addressable;
}

} // namespace pc
