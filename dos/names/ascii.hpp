// ASCII case as DOS folds names: only a..z, code page bytes stay as they are.
#pragma once
#include <algorithm>
#include <string>
#include <string_view>

namespace dos {

constexpr char upper_ascii(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

inline std::string upper_ascii(std::string_view text)
{
    std::string out(text);
    for (char& ch : out) ch = upper_ascii(ch);
    return out;
}

inline bool same_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper_ascii(x) == upper_ascii(y); });
}

} // namespace dos
