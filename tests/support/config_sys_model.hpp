// What the CONFIG.SYS rewrite must keep of an old file, worked out apart from
// the program: the old file as a DOS text stream gives it (CR LF reads as LF,
// a lone CR as itself, Ctrl-Z ends the file), cut after each LF (the last
// line may have none), the lines mentioning qmm.sys in any case left out and
// the others written back as text (LF as CR LF), in order. The new file
// replaces the old one only once the four driver files are whole in the
// directory its first line names: until then CONFIG.SYS is the old file.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

inline std::string as_text_stream_reads(std::string_view disk)
{
    std::string text;
    for (std::size_t i = 0; i < disk.size(); ++i) {
        if (disk[i] == '\x1A') break;
        if (disk[i] == '\r' && i + 1 < disk.size() && disk[i + 1] == '\n') {
            text += '\n';
            ++i;
        } else {
            text += disk[i];
        }
    }
    return text;
}

inline bool mentions_driver(std::string_view line)
{
    std::string folded(line);
    for (char& ch : folded) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return folded.find("qmm.sys") != std::string::npos;
}

// The bytes the rewrite writes after its driver line, for old_disk as it was on the disk.
inline std::string kept_lines_on_disk(std::string_view old_disk)
{
    const std::string text = as_text_stream_reads(old_disk);
    std::string disk;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t feed = text.find('\n', start);
        const std::size_t end = feed == std::string::npos ? text.size() : feed + 1;
        const std::string_view line = std::string_view(text).substr(start, end - start);
        if (!mentions_driver(line)) {
            for (const char ch : line) disk += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        }
        start = end;
    }
    return disk;
}

// The directory, with its closing backslash ("c:\qbmem\", "c:\" for the root),
// from which a rewritten CONFIG.SYS loads the driver; nullopt when its first
// line is not the driver line as the rewrite writes it: "device = ", the
// path of qmm.sys with one backslash between its names, one space, CR LF.
inline std::optional<std::string> driver_directory(std::string_view config)
{
    constexpr std::string_view head = "device = ";
    constexpr std::string_view tail = "qmm.sys \r\n";
    const std::size_t end = config.find("\r\n");
    if (!config.starts_with(head) || end == std::string_view::npos) return std::nullopt;
    const std::string_view line = config.substr(0, end + 2);
    if (!line.ends_with(tail) || line.size() < head.size() + tail.size()) return std::nullopt;
    const std::string_view directory = line.substr(head.size(), line.size() - head.size() - tail.size());
    if (!directory.ends_with('\\') || directory.find("\\\\") != std::string_view::npos) return std::nullopt;
    return std::string(directory);
}

// The whole new CONFIG.SYS for old_disk and the directory of driver_directory.
inline std::string rewritten_config_sys(std::string_view old_disk, std::string_view directory)
{
    return "device = " + std::string(directory) + "qmm.sys \r\n" + kept_lines_on_disk(old_disk);
}

} // namespace test_support
