/*
 * Turns the text of a key script into key words in one pass from left to right. Whitespace and #
 * comments are skipped, a quoted string gives one key for each character, and other tokens run to
 * the next whitespace and are resolved by single_key. The first piece that cannot be read ends the
 * parse: the keys gathered so far are dropped, and the error gives its line and text.
 */
#include "pc/key_script.hpp"
#include "pc/key_words.hpp"

#include <cctype>
#include <optional>

namespace pc {
namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool starts_with_ci(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

std::optional<uint16_t> raw_word(std::string_view token)
{
    // At most four hex digits after the prefix, so the value fits 16 bits; a bare 0x is refused
    // too.
    if (!starts_with_ci(token, "0x") || token.size() < 3 || token.size() > 6) return std::nullopt;
    uint16_t value = 0;
    for (char c : token.substr(2)) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        value = static_cast<uint16_t>(value << 4 | digit);
    }
    return value;
}

std::optional<uint16_t> single_key(std::string_view token)
{
    // Tested first, so a token such as 7 is the key that types it, not a number or a name.
    if (token.size() == 1) return keys::for_character(token[0]);
    if (auto named = keys::by_name(token)) return named;
    // Five characters of prefix and exactly one more, which is why index 5 exists.
    if (token.size() == 6 && starts_with_ci(token, "ctrl+")) return keys::ctrl(token[5]);
    if (token.size() == 5 && starts_with_ci(token, "alt+")) return keys::alt(token[4]);
    return raw_word(token);
}

} // namespace

KeyScript parse_key_script(std::string_view text)
{
    KeyScript script;
    int line = 1;
    auto fail = [&](std::string_view token, std::string_view why) {
        script.keys.clear();
        script.error = "key script line " + std::to_string(line) + ": " + std::string(why) + " \"" +
                       std::string(token) + "\"";
        return script;
    };

    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // The one place where lines are counted: the comment loop below stops at the newline, and
        // strings and tokens cannot contain one.
        if (c == '\n') ++line;
        if (is_space(c)) {
            ++i;
            continue;
        }
        if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        // A quote opens a string unless it stands alone, where it is the character ".
        if (c == '"' && i + 1 < text.size() && !is_space(text[i + 1])) {
            const std::size_t close = text.find('"', i + 1);
            const std::size_t line_end = text.find('\n', i);
            // A string must close on its own line. On a last line without a newline line_end is
            // npos, the largest value, so the second test cannot fail there.
            if (close == std::string_view::npos || close > line_end) {
                return fail(text.substr(i, std::min(line_end, text.size()) - i), "unterminated string");
            }
            // There are no escapes: "c:\new" gives six keys, the backslash among them, and ""
            // gives none.
            const std::string_view body = text.substr(i + 1, close - i - 1);
            if (close + 1 < text.size() && !is_space(text[close + 1])) {
                std::size_t end = close + 1;
                while (end < text.size() && !is_space(text[end])) ++end;
                return fail(text.substr(i, end - i), "text after the closing quote in");
            }
            for (char ch : body) {
                const auto key = keys::for_character(ch);
                if (!key) return fail(text.substr(i, close + 1 - i), "not printable ASCII in");
                script.keys.push_back(*key);
            }
            i = close + 1;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !is_space(text[end])) ++end;
        const std::string_view token = text.substr(i, end - i);
        const auto key = single_key(token);
        if (!key) return fail(token, "unknown key");
        script.keys.push_back(*key);
        i = end;
    }
    return script;
}

} // namespace pc
