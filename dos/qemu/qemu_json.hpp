// What qemu-img prints with --output=json, read with the nlohmann JSON
// library (Debian's nlohmann-json3-dev), and the few questions asked of it.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dos::qemu_json {

using Json = nlohmann::json;

// nullopt for text that is not one whole JSON value.
inline std::optional<Json> parse(std::string_view text)
{
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// The member of an object, or nullptr (also when value is no object).
inline const Json* member(const Json& value, const char* name)
{
    if (!value.is_object()) return nullptr;
    const auto found = value.find(name);
    return found == value.end() ? nullptr : &*found;
}

inline bool true_at(const Json& value, const char* name)
{
    const Json* item = member(value, name);
    return item != nullptr && item->is_boolean() && item->get<bool>();
}

inline std::string string_at(const Json& value, const char* name)
{
    const Json* item = member(value, name);
    return item != nullptr && item->is_string() ? item->get<std::string>() : std::string();
}

// A count or size: 0 when absent or not a whole number of at least 0.
inline std::uint64_t count_at(const Json& value, const char* name)
{
    const Json* item = member(value, name);
    return item != nullptr && item->is_number_unsigned() ? item->get<std::uint64_t>() : 0;
}

} // namespace dos::qemu_json
