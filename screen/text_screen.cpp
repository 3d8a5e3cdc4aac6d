/*
 * Draws by storing bytes straight into text video memory, where each cell is a character byte
 * followed by an attribute byte; keyboard, cursor and mode requests go to the BIOS services in pc.
 * screen_init must run before any drawing, because it sets the column count and segment that cell
 * addresses depend on. The across, down and rectangle fills all end in one strided byte loop.
 * save_rect and restore_rect share the fills' row walk, so a saved buffer lines up when it is put
 * back. Nothing here clips to the screen edges.
 */
#include "screen/text_screen.hpp"

#include "pc/machine.hpp"

uint16_t screen_columns;
uint16_t screen_rows;
uint16_t video_segment;
// Any nonzero value makes restore_screen_at_exit clear the screen; 0 leaves the last picture
// standing.
uint16_t clear_screen_at_exit = 0xFFFF;

namespace {

uint8_t* video_memory() { return pc::segment_memory(video_segment); }

// Offsets are 16-bit, as in real mode: they wrap inside the segment.
uint16_t cell_offset(uint16_t column, uint16_t row)
{
    // With 80 columns, column 5 of row 2 is at (2 * 80 + 5) * 2 = 330. A column past the right
    // edge lands on the next row.
    return static_cast<uint16_t>((row * screen_columns + column) * 2);
}

// One run of count cells from (column, row), each step `stride` bytes on;
// `part` 0 writes the character byte, 1 the attribute byte.
void fill_bytes(uint16_t column, uint16_t row, uint16_t count, uint16_t stride, int part, uint16_t value)
{
    uint8_t* memory = video_memory();
    // Adding part once is enough: the strides passed in are even, so the loop stays on character
    // bytes or on attribute bytes throughout.
    uint16_t offset = static_cast<uint16_t>(cell_offset(column, row) + part);
    for (; count != 0; --count) {
        memory[offset] = static_cast<uint8_t>(value);
        offset = static_cast<uint16_t>(offset + stride);
    }
}

uint16_t row_stride() { return static_cast<uint16_t>(screen_columns * 2); }

// Rectangles run over rows top..bottom inclusive; a top below the bottom or a
// right one short of the left writes nothing.
template <typename RowAction>
void for_each_row(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom, RowAction action)
{
    // Signed, so that columns -1 to 3 count as 5 cells instead of as a rectangle that ends before
    // it starts.
    const int width = static_cast<int16_t>(right) - static_cast<int16_t>(left) + 1;
    if (width <= 0) return;
    for (int row = static_cast<int16_t>(top); row <= static_cast<int16_t>(bottom); ++row) {
        action(static_cast<uint16_t>(row), static_cast<uint16_t>(width));
    }
}

} // namespace

void screen_init()
{
    screen_columns = pc::bda_read16(pc::BDA_COLUMNS);
    const uint16_t status_port = static_cast<uint16_t>(pc::bda_read16(pc::BDA_CRT_PORT) + pc::CRT_STATUS_OFFSET);
    // The CRT controller port tells the adapters apart: any port other than the colour one selects
    // the monochrome segment.
    video_segment = status_port == pc::COLOUR_CRT_PORT + pc::CRT_STATUS_OFFSET ? pc::COLOUR_SEGMENT : pc::MONO_SEGMENT;
    // The BIOS stores the number of the last row, so 24 means 25 rows.
    screen_rows = static_cast<uint16_t>(pc::bda_read8(pc::BDA_LAST_ROW) + 1);
}

void restore_screen_at_exit()
{
    if (clear_screen_at_exit == 0) return;
    // The cell word 0x0720 is a space (0x20) with attribute 0x07.
    fill_cells_rect(0, 0, static_cast<uint16_t>(screen_columns - 1), static_cast<uint16_t>(screen_rows - 1), 0x0720);
    set_cursor(0, 0, 0);
}

void set_video_mode(uint16_t mode) { pc::bios_set_video_mode(static_cast<uint8_t>(mode)); }

void set_cursor(uint16_t row, uint16_t column, uint16_t /*page*/)
{
    pc::bios_set_cursor(static_cast<uint8_t>(row), static_cast<uint8_t>(column));
}

void get_cursor(uint16_t* row_out, uint16_t* column_out, uint16_t /*page*/)
{
    uint8_t row = 0;
    uint8_t column = 0;
    pc::bios_get_cursor(row, column);
    *row_out = row;
    *column_out = column;
}

// Rows count from 0, so on a 25-row screen this is row 25, just below the last visible one.
void hide_cursor() { set_cursor(screen_rows, 0, 0); }

uint16_t read_key() { return pc::bios_read_key(); }

uint16_t read_char(uint16_t column, uint16_t row) { return video_memory()[cell_offset(column, row)]; }

// Writes character bytes only: the text takes the attributes already in the cells, so colours have
// to be filled separately.
void put_text(uint16_t column, uint16_t row, const char* text)
{
    uint8_t* memory = video_memory();
    uint16_t offset = cell_offset(column, row);
    for (; *text != '\0'; ++text) {
        memory[offset] = static_cast<uint8_t>(*text);
        offset = static_cast<uint16_t>(offset + 2);
    }
}

void fill_chars_across(uint16_t column, uint16_t row, uint16_t count, uint16_t ch) { fill_bytes(column, row, count, 2, 0, ch); }
void fill_chars_down(uint16_t column, uint16_t row, uint16_t count, uint16_t ch) { fill_bytes(column, row, count, row_stride(), 0, ch); }
void fill_attrs_across(uint16_t column, uint16_t row, uint16_t count, uint16_t attr) { fill_bytes(column, row, count, 2, 1, attr); }
void fill_attrs_down(uint16_t column, uint16_t row, uint16_t count, uint16_t attr) { fill_bytes(column, row, count, row_stride(), 1, attr); }

// Splits a word such as 0x1F20 into character 0x20 and attribute 0x1F and lays each down in its
// own pass.
void fill_cells_across(uint16_t column, uint16_t row, uint16_t count, uint16_t cell)
{
    fill_chars_across(column, row, count, cell & 0xFF);
    fill_attrs_across(column, row, count, cell >> 8);
}

void fill_chars_rect(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom, uint16_t ch)
{
    for_each_row(left, top, right, bottom, [&](uint16_t row, uint16_t width) { fill_chars_across(left, row, width, ch); });
}

void fill_attrs_rect(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom, uint16_t attr)
{
    for_each_row(left, top, right, bottom, [&](uint16_t row, uint16_t width) { fill_attrs_across(left, row, width, attr); });
}

void fill_cells_rect(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom, uint16_t cell)
{
    for_each_row(left, top, right, bottom, [&](uint16_t row, uint16_t width) { fill_cells_across(left, row, width, cell); });
}

// Packs the cells row by row without gaps, character in the low byte and attribute in the high
// byte. The buffer needs a word for each cell of the inclusive rectangle: columns 10 to 30 by rows
// 5 to 12 take 21 * 8 = 168. The callback holds buffer by reference, so each row continues where
// the previous one stopped.
void save_rect(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom, uint16_t* buffer)
{
    const uint8_t* memory = video_memory();
    for_each_row(left, top, right, bottom, [&](uint16_t row, uint16_t width) {
        uint16_t offset = cell_offset(left, row);
        for (uint16_t i = 0; i < width; ++i) {
            *buffer++ = static_cast<uint16_t>(memory[offset] | memory[static_cast<uint16_t>(offset + 1)] << 8);
            offset = static_cast<uint16_t>(offset + 2);
        }
    });
}

// The buffer carries no dimensions, so the rectangle must have the width and height it was saved
// with.
void restore_rect(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom, const uint16_t* buffer)
{
    uint8_t* memory = video_memory();
    for_each_row(left, top, right, bottom, [&](uint16_t row, uint16_t width) {
        uint16_t offset = cell_offset(left, row);
        for (uint16_t i = 0; i < width; ++i) {
            memory[offset] = static_cast<uint8_t>(*buffer);
            // The pointer moves on only here, after both halves of the word have been used.
            memory[static_cast<uint16_t>(offset + 1)] = static_cast<uint8_t>(*buffer++ >> 8);
            offset = static_cast<uint16_t>(offset + 2);
        }
    });
}
