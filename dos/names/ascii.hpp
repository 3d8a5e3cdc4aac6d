// Case as DOS folds names: a..z, and the accented letters of code page 850
// (the code page of the names on every drive) to their capitals, as DOS's
// upper-case table for that code page has them. Letters without a capital
// in the code page (ß, ÿ, µ) stay as they are.
#pragma once
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace dos {

constexpr char upper_ascii(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

namespace detail {

constexpr std::array<unsigned char, 128> code_page_capitals()
{
    std::array<unsigned char, 128> table{};
    for (unsigned i = 0; i < 128; ++i) table[i] = static_cast<unsigned char>(0x80 + i);
    constexpr unsigned char pairs[][2] = {
        {0x81, 0x9A}, {0x82, 0x90}, {0x83, 0xB6}, {0x84, 0x8E}, {0x85, 0xB7}, {0x86, 0x8F}, {0x87, 0x80}, {0x88, 0xD2},
        {0x89, 0xD3}, {0x8A, 0xD4}, {0x8B, 0xD8}, {0x8C, 0xD7}, {0x8D, 0xDE}, {0x91, 0x92}, {0x93, 0xE2}, {0x94, 0x99},
        {0x95, 0xE3}, {0x96, 0xEA}, {0x97, 0xEB}, {0x9B, 0x9D}, {0xA0, 0xB5}, {0xA1, 0xD6}, {0xA2, 0xE0}, {0xA3, 0xE9},
        {0xA4, 0xA5}, {0xC6, 0xC7}, {0xD0, 0xD1}, {0xE4, 0xE5}, {0xE7, 0xE8}, {0xEC, 0xED}};
    for (const auto& pair : pairs) table[pair[0] - 0x80] = pair[1];
    return table;
}

inline constexpr std::array<unsigned char, 128> CODE_PAGE_CAPITALS = code_page_capitals();

} // namespace detail

constexpr char upper_dos(char ch)
{
    const auto byte = static_cast<unsigned char>(ch);
    return byte >= 0x80 ? static_cast<char>(detail::CODE_PAGE_CAPITALS[byte - 0x80]) : upper_ascii(ch);
}

inline std::string upper_ascii(std::string_view text)
{
    std::string out(text);
    for (char& ch : out) ch = upper_ascii(ch);
    return out;
}

inline std::string upper_dos(std::string_view text)
{
    std::string out(text);
    for (char& ch : out) ch = upper_dos(ch);
    return out;
}

inline bool same_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper_dos(x) == upper_dos(y); });
}

} // namespace dos
