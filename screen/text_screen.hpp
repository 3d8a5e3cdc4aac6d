// The text screen: the screen context read from the BIOS data area, the BIOS
// services the program uses, and the primitives that write straight into text
// video memory. Coordinates are column first, row second; the two cursor
// services take the row first, as the BIOS does.
#pragma once
#include <cstdint>

extern uint16_t screen_columns;
extern uint16_t screen_rows;
extern uint16_t video_segment;
extern uint16_t clear_screen_at_exit;

void screen_init();
void restore_screen_at_exit();

void set_video_mode(uint16_t mode);
void set_cursor(uint16_t row, uint16_t column, uint16_t page);
void get_cursor(uint16_t* row_out, uint16_t* column_out, uint16_t page);
void hide_cursor();
uint16_t read_key();

uint16_t read_char(uint16_t column, uint16_t row);
void put_text(uint16_t column, uint16_t row, const char* text);
void fill_chars_across(uint16_t column, uint16_t row, uint16_t count, uint16_t ch);
void fill_chars_down(uint16_t column, uint16_t row, uint16_t count, uint16_t ch);
void fill_attrs_across(uint16_t column, uint16_t row, uint16_t count, uint16_t attr);
void fill_attrs_down(uint16_t column, uint16_t row, uint16_t count, uint16_t attr);
void fill_cells_across(uint16_t column, uint16_t row, uint16_t count, uint16_t cell);
void fill_chars_rect(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom, uint16_t ch);
void fill_attrs_rect(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom, uint16_t attr);
void fill_cells_rect(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom, uint16_t cell);
void save_rect(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom, uint16_t* buffer);
void restore_rect(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom, const uint16_t* buffer);
