// Just enough JSON to read what qemu-img prints with --output=json: objects,
// arrays, strings, numbers, true, false, null.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue, std::less<>> members;

    // The member of an object, or nullptr (also when this is no object).
    const JsonValue* get(std::string_view name) const;
    // Conveniences for a member: its string, number or truth, or the fallback.
    std::string string_of(std::string_view name, std::string fallback = "") const;
    std::optional<double> number_of(std::string_view name) const;
    bool true_at(std::string_view name) const;
};

// nullopt for text that is not one whole JSON value.
std::optional<JsonValue> parse_json(std::string_view text);

} // namespace dos
