#include "command/line.hpp"

namespace command {

bool is_separator(char ch)
{
    return ch == ' ' || ch == '\t' || ch == ',' || ch == ';' || ch == '=';
}

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return out;
}

Line split_line(std::string_view text)
{
    Line line;
    std::size_t pos = 0;
    while (pos < text.size() && is_separator(text[pos])) ++pos;
    const std::size_t name_start = pos;
    while (pos < text.size() && !is_separator(text[pos]) && text[pos] != '/') ++pos;
    line.raw_name = std::string(text.substr(name_start, pos - name_start));
    line.name = upper(line.raw_name);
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
