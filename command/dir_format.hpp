// DIR's lines as DOS prints them: the volume heading, one line per entry (or
// five names to a line with /W), and the totals with the bytes free.
#pragma once
#include "dos/drive/drive.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace command {

// " Volume in drive C is LABEL" (or "has no label"), then the serial number
// line when the volume has one.
std::vector<std::string> volume_lines(char letter, const dos::VolumeInfo& volume);

// "QMM      SYS         5,230 12-25-26   7:14a"; a folder shows <DIR>.
std::string entry_line(const dos::FileInfo& entry);

// The lines of DIR /W: "QMM.SYS" and "[QBMEM]", five to a line.
std::vector<std::string> wide_lines(const std::vector<dos::FileInfo>& entries);

// "        3 file(s)         10,460 bytes" and "   ...   81,920 bytes free".
std::vector<std::string> total_lines(std::size_t files, std::uint64_t bytes, std::uint64_t bytes_free);

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t number);

} // namespace command
