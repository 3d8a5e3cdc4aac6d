// Names and text inside the interpreter are bytes of code page 850, as on
// the drives. A person's terminal speaks its locale's encoding: what goes to
// a terminal is converted to it (a byte above 7Fh is a letter there, never a
// raw control byte such as 9Bh, the 8-bit CSI), and a line typed in UTF-8
// is taken back into the code page.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace command {

// Reads the locale from the environment (LC_ALL, LC_CTYPE, LANG), once.
void take_terminal_encoding();

// bytes (code page 850) as the terminal's encoding shows them: UTF-8 in a
// UTF-8 locale, else each byte above 7Fh as '?'.
std::string for_terminal(std::string_view bytes);

// A line from the terminal in the code page: in a UTF-8 locale, text that is
// UTF-8 with letters beyond ASCII, each of which the code page has; else
// nullopt (the line is taken as it stands).
std::optional<std::string> from_terminal(std::string_view text);

} // namespace command
