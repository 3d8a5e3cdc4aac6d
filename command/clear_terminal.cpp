// CLS on a real terminal. Kept apart: <term.h> defines a macro for every
// terminfo capability name.
#include "command/console.hpp"

#include <cstdio>
#include <term.h>
#include <unistd.h>

namespace command {

void clear_terminal()
{
    if (!isatty(STDOUT_FILENO)) return;
    std::fflush(stdout);
    int error = 0;
    static const bool known = setupterm(nullptr, STDOUT_FILENO, &error) == 0; // OK
    const char* clear = known ? tigetstr("clear") : nullptr;
    if (clear == nullptr || clear == reinterpret_cast<const char*>(-1)) {
        print("\x1b[H\x1b[2J"); // what nearly every terminal takes
    } else {
        tputs(clear, 1, putchar); // with the entry's padding, if any
    }
    std::fflush(stdout);
}

} // namespace command
