#include "command/code_page.hpp"

#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

namespace command {
namespace {

bool utf8_locale = false;

std::optional<std::string> convert(const char* to, const char* from, std::string_view text)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string in(text);
    std::string out(in.size() * 4 + 4, '\0');
    char* source = in.data();
    std::size_t source_left = in.size();
    char* target = out.data();
    std::size_t target_left = out.size();
    const bool whole = iconv(cd, &source, &source_left, &target, &target_left) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (!whole) return std::nullopt;
    out.resize(out.size() - target_left);
    return out;
}

bool all_ascii(std::string_view text)
{
    for (char ch : text)
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    return true;
}

} // namespace

void take_terminal_encoding()
{
    std::setlocale(LC_CTYPE, "");
    utf8_locale = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

std::string for_terminal(std::string_view bytes)
{
    if (all_ascii(bytes)) return std::string(bytes);
    if (utf8_locale) {
        if (std::optional<std::string> text = convert("UTF-8", "CP850", bytes)) return *text;
    }
    std::string out(bytes);
    for (char& ch : out)
        if (static_cast<unsigned char>(ch) >= 0x80) ch = '?';
    return out;
}

std::optional<std::string> from_terminal(std::string_view text)
{
    if (!utf8_locale || all_ascii(text)) return std::nullopt;
    return convert("CP850", "UTF-8", text);
}

} // namespace command
