#include "dos/folder/host_spelling.hpp"

#include <algorithm>
#include <iconv.h>
#include <optional>

namespace dos {
namespace {

bool all_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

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

} // namespace

std::string host_spelling(std::string_view dos_name)
{
    if (all_ascii(dos_name)) return std::string(dos_name);
    return convert("UTF-8", "CP850", dos_name).value_or(std::string(dos_name));
}

std::string dos_spelling(std::string_view host_name)
{
    if (all_ascii(host_name)) return std::string(host_name);
    return convert("CP850", "UTF-8", host_name).value_or(std::string(host_name));
}

} // namespace dos
