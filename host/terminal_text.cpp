/*
 * Converts code page 850 text byte by byte through iconv, for_stderr choosing between that and a
 * plain copy.
 */
#include "host/terminal_text.hpp"

#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

namespace host {

std::string code_page_for_terminal(std::string_view text, bool utf8)
{
    // The failure value stands for both a locale that is not UTF-8 and a converter that cannot be
    // opened, so either way high bytes become '?'.
    iconv_t cd = utf8 ? iconv_open("UTF-8", "CP850") : reinterpret_cast<iconv_t>(-1);
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (static_cast<unsigned char>(ch) < 0x80) {
            out += ch;
            continue;
        }
        char in[1] = {ch};
        char converted[8];
        char* source = in;
        std::size_t source_left = 1;
        char* target = converted;
        std::size_t target_left = sizeof converted;
        if (cd != reinterpret_cast<iconv_t>(-1) &&
            iconv(cd, &source, &source_left, &target, &target_left) != static_cast<std::size_t>(-1)) {
            // iconv lowers target_left by what it wrote: 82h gives C3 A9, leaving 6 of 8, so 2
            // bytes are appended.
            out.append(converted, sizeof converted - target_left);
        } else {
            out += '?';
        }
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    return out;
}

std::string for_stderr(std::string_view text)
{
    if (isatty(STDERR_FILENO) != 1) return std::string(text);
    // Without an earlier setlocale the "C" locale applies, and high bytes become '?'.
    return code_page_for_terminal(text, std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0);
}

} // namespace host
