// What the terminal's entry says it can do, asked before curses takes it over.
#pragma once

namespace pc {

// Whether the terminal on fd (TERM) can place the cursor anywhere; without it
// (TERM=dumb, a printing terminal) the screen cannot be shown. An unknown
// TERM counts as able here: taking the terminal over says what is wrong.
bool terminal_can_address_cursor(int fd);

} // namespace pc
