// Reading the emulated screen in tests: cells, characters, attributes, text.
#pragma once
#include "pc/headless_display.hpp"
#include "pc/key_words.hpp"
#include "pc/machine.hpp"
#include "screen/text_screen.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace test_support {

inline uint16_t cell(int column, int row)
{
    const uint8_t* memory = pc::segment_memory(video_segment);
    const auto offset = static_cast<uint16_t>((row * screen_columns + column) * 2);
    return static_cast<uint16_t>(memory[offset] | memory[static_cast<uint16_t>(offset + 1)] << 8);
}
inline uint8_t char_at(int column, int row) { return cell(column, row) & 0xFF; }
inline uint8_t attr_at(int column, int row) { return cell(column, row) >> 8; }

inline std::string text_at(int column, int row, int length)
{
    std::string text;
    for (int i = 0; i < length; ++i) text += static_cast<char>(char_at(column + i, row));
    return text;
}

// The whole visible screen, to compare before and after.
inline std::vector<uint16_t> snapshot()
{
    std::vector<uint16_t> cells;
    for (int row = 0; row < screen_rows; ++row)
        for (int column = 0; column < screen_columns; ++column) cells.push_back(cell(column, row));
    return cells;
}

inline pc::HeadlessDisplay& keyboard() { return *static_cast<pc::HeadlessDisplay*>(pc::display()); }
inline void push_keys(std::initializer_list<uint16_t> keys)
{
    for (uint16_t key : keys) keyboard().push_key(key);
}

// A fresh 80 x 25 colour machine with the screen context read.
inline void fresh_screen()
{
    pc::reset();
    screen_init();
}

} // namespace test_support
