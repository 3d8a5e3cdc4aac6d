// DOS file names: the 8.3 form DOS stores and its wildcard matching.
#include "dos/names/ascii.hpp"
#include "dos/names/names.hpp"

#include <array>

namespace dos {
namespace {

// Brings file names to their stored 8.3 form and matches them against patterns. canonical_name
// splits at the first dot, checks the characters through forbidden, then cuts and folds to
// capitals. wildcard_match lays pattern and name out as 11 blank-padded bytes and compares them
// place by place; it does not fold case, so both must be canonical already.
bool forbidden(unsigned char ch)
{
    if (ch < 0x20 || ch == 0x7F) return true;
    constexpr std::string_view bad = " \"*+,./:;<=>?[\\]|";
    return bad.find(static_cast<char>(ch)) != std::string_view::npos;
}


// The 11 bytes of a name as a directory entry holds it; '*' fills its
// field with '?', as DOS expands it.
std::array<char, 11> fcb_form(std::string_view name)
{
    std::array<char, 11> fcb;
    fcb.fill(' ');
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    auto fill = [&fcb](std::string_view part, std::size_t start, std::size_t width) {
        for (std::size_t i = 0; i < part.size() && i < width; ++i) {
            if (part[i] == '*') {
                for (std::size_t j = i; j < width; ++j) fcb[start + j] = '?';
                return;
            }
            fcb[start + i] = part[i];
        }
    };
    fill(base, 0, 8);
    fill(ext, 8, 3);
    return fcb;
}

} // namespace

std::optional<std::string> canonical_name(std::string_view name, bool allow_wildcards)
{
    const std::size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    // A second dot is refused here, and so are "." and "..", whose base is empty.
    if (base.empty() || ext.find('.') != std::string_view::npos) return std::nullopt;
    for (std::string_view part : {base, ext}) {
        for (char ch : part) {
            const bool wildcard = ch == '*' || ch == '?';
            if (wildcard ? !allow_wildcards : forbidden(static_cast<unsigned char>(ch))) return std::nullopt;
        }
    }
    std::string result;
    // Characters past the cut have been checked too, so a bad one there still refuses the name.
    // "longfilename.text" becomes "LONGFILE.TEX", and "A." becomes "A".
    for (char ch : base.substr(0, 8)) result += upper_dos(ch);
    if (!ext.empty()) {
        result += '.';
        for (char ch : ext.substr(0, 3)) result += upper_dos(ch);
    }
    return result;
}

bool has_wildcards(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

bool wildcard_match(std::string_view pattern, std::string_view name)
{
    const std::array<char, 11> p = fcb_form(pattern);
    const std::array<char, 11> n = fcb_form(name);
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '?' && p[i] != n[i]) return false;
    }
    return true;
}

} // namespace dos
