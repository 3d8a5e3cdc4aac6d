#include "command/line.hpp"
#include "dos/names/ascii.hpp"

namespace command {

bool is_separator(char ch)
{
    return ch == ' ' || ch == '\t' || ch == ',' || ch == ';' || ch == '=';
}

Line split_line(std::string_view text)
{
    Line line;
    std::size_t pos = 0;
    while (pos < text.size() && is_separator(text[pos])) ++pos;
    const std::size_t name_start = pos;
    while (pos < text.size() && !is_separator(text[pos]) && text[pos] != '/') ++pos;
    line.raw_name = std::string(text.substr(name_start, pos - name_start));
    line.name = dos::upper_ascii(line.raw_name);
    line.tail = std::string(text.substr(pos < text.size() && is_separator(text[pos]) ? pos + 1 : pos));

    while (pos < text.size()) {
        if (is_separator(text[pos])) {
            ++pos;
            continue;
        }
        Word word;
        word.is_switch = text[pos] == '/';
        const std::size_t start = pos;
        pos += word.is_switch ? 1 : 0;
        while (pos < text.size() && !is_separator(text[pos]) && text[pos] != '/') ++pos;
        word.text = std::string(text.substr(start, pos - start));
        line.words.push_back(std::move(word));
    }
    return line;
}

} // namespace command
