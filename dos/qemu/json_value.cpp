/*
 * Parses JSON text by recursive descent into a tree of JsonValue and answers lookups by member
 * name on it. parse_json starts one Reader, whose value() calls itself for nested members and
 * items while all its methods move the same cursor forward. A false from any of them ends the
 * whole parse, so nothing is rewound or restored on failure. The lookups treat a missing member
 * and one of the wrong kind alike.
 */
#include "dos/qemu/json_value.hpp"

#include <cstdlib>

namespace dos {
namespace {

struct Reader {
    // Only a view: the caller's text must outlive the parse. The resulting values hold copies.
    std::string_view text;
    std::size_t at = 0;
    int depth = 0;

    void skip_space()
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
    }
    // White space is skipped even when ch does not follow, which leaves the cursor on the next
    // significant character.
    bool take(char ch)
    {
        skip_space();
        if (at < text.size() && text[at] == ch) {
            ++at;
            return true;
        }
        return false;
    }
    // Needs at to be within text. What follows the word is not looked at here: in "nullx" the x is
    // left over and fails the caller's next test.
    bool word(std::string_view w)
    {
        if (text.substr(at, w.size()) != w) return false;
        at += w.size();
        return true;
    }
    // Takes codes up to FFFFh, all that four hex digits can give, hence three bytes at most. E9h
    // becomes C3 A9: C0h with the top bits 3, then 80h with the low six bits 29h.
    static void put_utf8(std::string& out, unsigned code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    // Appends to out, which must therefore come in empty. Text that ends before the closing quote
    // gives false.
    bool string(std::string& out)
    {
        if (!take('"')) return false;
        while (at < text.size()) {
            const char ch = text[at++];
            if (ch == '"') return true;
            if (ch != '\\') {
                out += ch;
                continue;
            }
            if (at >= text.size()) return false;
            const char escape = text[at++];
            switch (escape) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                if (at + 4 > text.size()) return false;
                char* end = nullptr;
                const std::string hex(text.substr(at, 4));
                const unsigned long code = std::strtoul(hex.c_str(), &end, 16);
                // The conversion must have used all four characters: "12g4" stops after two and is
                // refused.
                if (end != hex.c_str() + 4) return false;
                at += 4;
                put_utf8(out, static_cast<unsigned>(code));
                break;
            }
            // Quote, backslash and slash stand for themselves.
            default: out += escape; break;
            }
        }
        return false;
    }
    bool value(JsonValue& out)
    {
        // Bounds the recursion, and so the stack used: 64 values may be nested, the 65th fails the
        // parse.
        if (++depth > 64) return false;
        skip_space();
        bool ok = false;
        if (at >= text.size()) {
            ok = false;
        } else if (text[at] == '{') {
            ++at;
            out.kind = JsonValue::Kind::object;
            // An empty object closes at once and skips the loop. After a comma the loop demands
            // another name, so {"a":1,} fails.
            ok = take('}');
            while (!ok) {
                std::string name;
                JsonValue member;
                if (!string(name) || !take(':') || !value(member)) break;
                // When a name occurs twice, the last value wins.
                out.members.insert_or_assign(std::move(name), std::move(member));
                if (take('}')) ok = true;
                else if (!take(',')) break;
            }
        } else if (text[at] == '[') {
            ++at;
            out.kind = JsonValue::Kind::array;
            ok = take(']');
            while (!ok) {
                JsonValue item;
                if (!value(item)) break;
                out.items.push_back(std::move(item));
                if (take(']')) ok = true;
                else if (!take(',')) break;
            }
        } else if (text[at] == '"') {
            out.kind = JsonValue::Kind::string;
            ok = string(out.text);
        } else if (word("true") || word("false")) {
            out.kind = JsonValue::Kind::boolean;
            // word() has already moved past the word, so the four characters before the cursor are
            // "true" or, for false, "alse".
            out.boolean = text[at - 1] == 'e' && text.substr(at - 4, 4) == "true";
            ok = true;
        } else if (word("null")) {
            // The kind is left at its default, null, which relies on out being a fresh value.
            ok = true;
        } else {
            // strtod needs a terminated string, which a view does not promise, so up to 40
            // characters are copied. The cursor then moves by what strtod used: 7 for "1048576,
            // ...".
            const std::string rest(text.substr(at, 40));
            char* end = nullptr;
            out.kind = JsonValue::Kind::number;
            out.number = std::strtod(rest.c_str(), &end);
            ok = end != rest.c_str();
            at += static_cast<std::size_t>(end - rest.c_str());
        }
        --depth;
        return ok;
    }
};

} // namespace

const JsonValue* JsonValue::get(std::string_view name) const
{
    // Members are filled for objects only, so any other kind of value finds nothing here.
    const auto found = members.find(name);
    return found == members.end() ? nullptr : &found->second;
}

std::string JsonValue::string_of(std::string_view name, std::string fallback) const
{
    const JsonValue* member = get(name);
    return member && member->kind == Kind::string ? member->text : fallback;
}

std::optional<double> JsonValue::number_of(std::string_view name) const
{
    const JsonValue* member = get(name);
    return member && member->kind == Kind::number ? std::optional<double>(member->number) : std::nullopt;
}

bool JsonValue::true_at(std::string_view name) const
{
    const JsonValue* member = get(name);
    return member && member->kind == Kind::boolean && member->boolean;
}

std::optional<JsonValue> parse_json(std::string_view text)
{
    Reader reader{text};
    JsonValue result;
    if (!reader.value(result)) return std::nullopt;
    reader.skip_space();
    // Anything but white space after the value makes the text invalid, as in "{} x".
    if (reader.at != text.size()) return std::nullopt;
    return result;
}

} // namespace dos
