// Utility screens: a self-sizing text box and message box, the title bar and
// a writer for text with embedded attribute codes.
#pragma once
#include "screen/windows.hpp"

#include <cstdint>

extern uint16_t background_attribute;
extern uint16_t title_attribute;
extern char title_text[59];

// Opens a box just large enough for the lines (ended by an empty string),
// centred when left and top are both -1, writes each line centred in it,
// waits for one key, closes the box and returns the key word.
uint16_t open_text_box(int16_t left, int16_t top, const char* const* lines, const ColourScheme& scheme,
                       const FrameStyle& frame, const char* title);
// 0 when the box was closed with Enter, 1 otherwise.
int16_t message_box(const char* const* lines);
void draw_title_bar();
void put_markup_text(uint16_t column, uint16_t row, const char* text, const ColourScheme& scheme);
