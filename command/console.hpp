// What the interpreter prints: lines end CR LF, as DOS prints them.
#pragma once
#include <string_view>

namespace command {

void say(std::string_view text);          // text and CR LF
void print(std::string_view text);        // text as it is
void print_bytes(const void* data, std::size_t count);

// Clears the terminal that standard output is, as its terminfo entry says;
// nothing when standard output is no terminal (a pipe, a file, qb734).
void clear_terminal();

} // namespace command
