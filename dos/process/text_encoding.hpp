// Text from one character encoding to another by the host's iconv: DOS names
// in code page 850 to the host's UTF-8 and back, for folder names and for
// what the interpreter shows on a terminal.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace dos {

bool all_ascii(std::string_view text);

// text converted whole, or nullopt when the encodings are unknown or a
// character has no place in the target.
std::optional<std::string> convert_encoding(const char* to, const char* from, std::string_view text);

} // namespace dos
