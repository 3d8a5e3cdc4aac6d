// What a terminal of a given TERM sends for a key, from its terminfo entry.
#pragma once
#include <string>

namespace e2e {

// The string of the key capability ("kf1", "kcuu1", "kbs", ...) for term;
// empty when the entry has none. Throws std::runtime_error for an unknown term.
std::string terminfo_key(const std::string& term, const char* capability);

} // namespace e2e
