/*
 * Tests text for plain ASCII and converts it through iconv in a single call, into a buffer sized
 * beforehand.
 */
#include "dos/process/text_encoding.hpp"

#include <algorithm>
#include <iconv.h>

namespace dos {

bool all_ascii(std::string_view text)
{
    // Without the cast, a signed char from 0x80 up is negative and would pass.
    return std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

std::optional<std::string> convert_encoding(const char* to, const char* from, std::string_view text)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string in(text);
    // A code page byte takes at most 4 bytes of UTF-8.
    std::string out(in.size() * 4 + 4, '\0');
    char* source = in.data();
    std::size_t source_left = in.size();
    char* target = out.data();
    std::size_t target_left = out.size();
    const bool whole = iconv(cd, &source, &source_left, &target, &target_left) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (!whole) return std::nullopt;
    // Cuts off the unused room: the code page 850 byte 0x82 gets 8 bytes, leaves 6 and ends as 2
    // of UTF-8.
    out.resize(out.size() - target_left);
    return out;
}

} // namespace dos
