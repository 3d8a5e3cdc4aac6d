// What the terminal's entry says it can do, asked before curses takes it over.
#pragma once

namespace pc {

enum class TerminalFitness {
    usable,
    unknown,          // no entry for TERM
    cannot_place_cursor, // TERM=dumb, a printing terminal: the screen cannot be shown
};

// Whether the terminal on fd, as TERM names it, can show the screen.
TerminalFitness terminal_fitness(int fd);

} // namespace pc
