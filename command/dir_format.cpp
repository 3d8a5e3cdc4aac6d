#include "command/dir_format.hpp"

#include <cstdio>
#include <ctime>

namespace command {

std::string grouped(std::uint64_t number)
{
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::vector<std::string> volume_lines(char letter, const dos::VolumeInfo& volume)
{
    std::vector<std::string> lines;
    lines.push_back(std::string(" Volume in drive ") + letter +
                    (volume.label.empty() ? " has no label" : " is " + volume.label));
    if (volume.serial) {
        char text[48];
        std::snprintf(text, sizeof text, " Volume Serial Number is %04X-%04X", static_cast<unsigned>(*volume.serial >> 16),
                      static_cast<unsigned>(*volume.serial & 0xFFFF));
        lines.emplace_back(text);
    }
    return lines;
}

std::string entry_line(const dos::FileInfo& entry)
{
    // "." and ".." have no extension to split off.
    const std::size_t dot = entry.name.starts_with('.') ? std::string::npos : entry.name.find('.');
    const std::string base = entry.name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : entry.name.substr(dot + 1);
    std::tm when {};
    localtime_r(&entry.modified, &when);
    const int hour = when.tm_hour % 12 == 0 ? 12 : when.tm_hour % 12;
    // The size right-aligned in its column; <DIR> at the column's left.
    const std::string size = entry.directory ? "<DIR>" : grouped(entry.size);
    char text[96];
    std::snprintf(text, sizeof text, "%-8s %-3s %*s %02d-%02d-%02d  %2d:%02d%c", base.c_str(), ext.c_str(),
                  entry.directory ? -13 : 13, size.c_str(),
                  when.tm_mon + 1, when.tm_mday, when.tm_year % 100, hour, when.tm_min, when.tm_hour < 12 ? 'a' : 'p');
    return text;
}

std::vector<std::string> wide_lines(const std::vector<dos::FileInfo>& entries)
{
    constexpr std::size_t per_line = 5;
    constexpr int column = 15;
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string name = entries[i].directory ? "[" + entries[i].name + "]" : entries[i].name;
        const bool last_in_line = i % per_line == per_line - 1 || i + 1 == entries.size();
        char cell[32];
        std::snprintf(cell, sizeof cell, "%-*s", last_in_line ? 0 : column, name.c_str());
        line += cell;
        if (last_in_line) {
            lines.push_back(line);
            line.clear();
        }
    }
    return lines;
}

std::vector<std::string> total_lines(std::size_t files, std::uint64_t bytes, std::uint64_t bytes_free)
{
    char count[64], space[64];
    std::snprintf(count, sizeof count, "%9zu file(s)%15s bytes", files, grouped(bytes).c_str());
    std::snprintf(space, sizeof space, "%32s bytes free", grouped(bytes_free).c_str());
    return {count, space};
}

} // namespace command
