// The screen as a text file, for tests and unattended runs:
//
//   screen 80x25 cursor ROW,COLUMN
//   one line of characters per row (code page 437 as UTF-8, 00h as a space)
//   an empty line
//   one line of attributes per row (two upper-case hex digits per cell)
#pragma once
#include <cstdint>
#include <string>

namespace pc {

std::string format_screen_dump(const uint8_t* cells, int columns, int rows, int cursor_row, int cursor_column);

// The displayed screen of the machine, sized by the BIOS data area.
std::string screen_dump();

// Writes screen_dump() to path; false with a reason in error when it cannot.
bool write_screen_dump(const std::string& path, std::string& error);

} // namespace pc
