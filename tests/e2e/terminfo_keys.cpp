/*
 * Loads a terminal's entry into curses' global cur_term, copies one string out and frees the
 * entry.
 */
#include "terminfo_keys.hpp"

#include <curses.h>
#include <stdexcept>
#include <term.h>
#include <unistd.h>

namespace e2e {

std::string terminfo_key(const std::string& term, const char* capability)
{
    int error = 0;
    // With a null error pointer, setupterm would exit the process instead of returning.
    if (setupterm(term.c_str(), STDERR_FILENO, &error) != OK) throw std::runtime_error("no terminfo entry for " + term);
    const char* value = tigetstr(capability);
    // -1 means no such string capability; the copy must precede del_curterm, which frees value's
    // storage.
    std::string key = value == nullptr || value == reinterpret_cast<const char*>(-1) ? "" : value;
    del_curterm(cur_term);
    cur_term = nullptr;
    return key;
}

} // namespace e2e
