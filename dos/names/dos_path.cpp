// DOS paths parsed and made canonical on the name alone.
#include "dos/names/dos_path.hpp"
#include "dos/names/ascii.hpp"
#include "dos/drive/host.hpp"

#include <array>

namespace dos {

// Turns DOS path text into a DosPath of canonical 8.3 components and steps up and down such paths,
// on the text alone. parse_path takes the drive letter off, then works through the components from
// left to right, resolving the dots on the list built so far and passing names to canonical_name.
// The device tests look at the part before the first dot, which is how parse_path refuses a device
// used as a folder.
DosPath DosPath::parent() const
{
    DosPath up = *this;
    if (!up.components.empty()) up.components.pop_back();
    return up;
}

DosPath DosPath::child(std::string_view canonical) const
{
    DosPath down = *this;
    down.components.emplace_back(canonical);
    return down;
}

bool is_device_name(std::string_view canonical)
{
    static constexpr std::array<std::string_view, 12> devices{"CON",  "NUL",  "PRN",  "AUX",  "COM1", "COM2",
                                                              "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
    const std::string base = upper_ascii(canonical.substr(0, canonical.find('.')));
    return std::find(devices.begin(), devices.end(), base) != devices.end();
}

bool is_null_device(std::string_view canonical)
{
    return upper_ascii(canonical.substr(0, canonical.find('.'))) == "NUL";
}

DosError parse_path(std::string_view text, DosPath& path, bool wildcard_last)
{
    // The result is cleared first, and on an error it may hold the components read so far, so
    // callers must look at the return value. "QBMEM\..\X" adds QBMEM, drops it again and ends with
    // X alone.
    path = DosPath{};
    if (text.size() >= 2 && text[1] == ':') {
        const char letter = upper_ascii(text[0]);
        if (letter < FIRST_DRIVE || letter > LAST_DRIVE) return DosError::invalid_drive;
        path.drive = letter;
        text.remove_prefix(2);
    }
    // One leading and one trailing backslash carry no name.
    if (!text.empty() && text.front() == '\\') text.remove_prefix(1);
    if (!text.empty() && text.back() == '\\') text.remove_suffix(1);
    while (!text.empty()) {
        const std::size_t cut = text.find('\\');
        const std::string_view part = text.substr(0, cut);
        text = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
        const bool last = cut == std::string_view::npos;
        // Only one trailing backslash was taken off above; without this test a second one would go
        // unnoticed, as the loop ends on empty text.
        if (!last && text.empty()) return DosError::path_not_found; // "A\\"
        if (part == ".") continue;
        if (part == "..") {
            if (path.components.empty()) return DosError::path_not_found;
            path.components.pop_back();
            continue;
        }
        std::optional<std::string> name = canonical_name(part, last && wildcard_last);
        if (!name) return DosError::path_not_found;
        // A device is in every folder, but no folder is a device.
        if (!last && is_device_name(*name)) return DosError::path_not_found;
        path.components.push_back(std::move(*name));
    }
    return DosError::none;
}

} // namespace dos
