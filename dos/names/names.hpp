// DOS file names on their own: the 8.3 form DOS stores and its wildcard
// matching. No host call here.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace dos {

// One DOS name as DOS stores it: cut to 8.3 and upper-cased; nullopt for a
// name with characters DOS forbids (wildcards only when allowed).
std::optional<std::string> canonical_name(std::string_view name, bool allow_wildcards = false);

// True when a canonical name matches a canonical pattern the way DOS
// matches the 8.3 fields ("*.SYS", "Q?M.*").
bool wildcard_match(std::string_view pattern, std::string_view name);
bool has_wildcards(std::string_view name);

} // namespace dos
