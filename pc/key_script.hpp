// Key scripts: the keys of an unattended run, written as text.
//
//   # comment to the end of the line
//   Down Down Enter        key names, case-insensitive
//   Ctrl+C Alt+X Ctrl+[    a modifier with a letter
//   y N \                  one printable character
//   "c:\new"               types each character between the quotes
//   0x1C0D                 a raw key word
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

struct KeyScript {
    std::vector<uint16_t> keys;
    std::string error; // empty when every token was understood
    bool ok() const { return error.empty(); }
};

KeyScript parse_key_script(std::string_view text);

} // namespace pc
