// The interpreter's line splitting on any line, and the parameter count check
// on what it gives (bounds from the first two bytes). What must hold by the
// splitting rules: separators only between words; the command word ends at a
// separator or '/'; a word is a switch exactly when it starts with '/' and
// holds no other '/'; every other byte of the line is in the command word or in
// exactly one word, in order; the tail is the line behind the command word and
// one separator.
#include "command/arguments.hpp"
#include "command/line.hpp"
#include "dos/names/ascii.hpp"
#include "fuzz/support.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

bool has_separator(std::string_view text)
{
    for (const char ch : text) {
        if (command::is_separator(ch)) return true;
    }
    return false;
}

std::string without_separators(std::string_view text)
{
    std::string out;
    for (const char ch : text) {
        if (!command::is_separator(ch)) out += ch;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // parameters() prints DOS messages; nobody reads them here.
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const command::Line line = command::split_line(text);

    if (line.name != dos::upper_ascii(line.raw_name)) fuzz::finding("name is not upper(raw_name)", text, line.name);
    if (has_separator(line.raw_name) || line.raw_name.find('/') != std::string::npos)
        fuzz::finding("the command word holds a separator or '/'", text, line.raw_name);

    // The command word follows the leading separators.
    std::size_t start = 0;
    while (start < text.size() && command::is_separator(text[start])) ++start;
    if (text.substr(start, line.raw_name.size()) != line.raw_name) fuzz::finding("the command word is not where it was typed", text);
    std::size_t name_end = start + line.raw_name.size();
    if (name_end < text.size() && !command::is_separator(text[name_end]) && text[name_end] != '/')
        fuzz::finding("the command word stops early", text, line.raw_name);

    // The tail: the rest behind the command word and at most one separator.
    const std::size_t tail_start = name_end < text.size() && command::is_separator(text[name_end]) ? name_end + 1 : name_end;
    if (line.tail != text.substr(tail_start)) fuzz::finding("the tail is not the line behind the command word", text, line.tail);

    std::string joined = line.raw_name;
    std::size_t plain = 0;
    for (const command::Word& word : line.words) {
        if (word.text.empty()) fuzz::finding("an empty word", text);
        if (has_separator(word.text)) fuzz::finding("a word holds a separator", text, word.text);
        if (word.is_switch != (word.text[0] == '/')) fuzz::finding("a switch is not a word that starts with '/'", text, word.text);
        if (word.text.find('/', 1) != std::string::npos) fuzz::finding("a word holds a '/' behind its start", text, word.text);
        joined += word.text;
        if (!word.is_switch) ++plain;
    }
    if (joined != without_separators(text)) fuzz::finding("the words are not the line without its separators", text);

    // The count check: the plain words, in order, exactly when there are min to max of them.
    const std::size_t min = size > 0 ? data[0] % 4 : 0;
    const std::size_t max = size > 1 ? data[1] % 4 : 3;
    const std::optional<std::vector<std::string>> found = command::parameters(line, min, max);
    if (found.has_value() != (plain >= min && plain <= max)) fuzz::finding("the parameter count check is wrong", text);
    if (found) {
        std::size_t at = 0;
        for (const command::Word& word : line.words) {
            if (word.is_switch) continue;
            if (at >= found->size() || (*found)[at] != word.text) fuzz::finding("parameters are not the plain words", text);
            ++at;
        }
        if (at != found->size()) fuzz::finding("parameters are not the plain words", text);
    }
    return 0;
}
