// Pop-up windows: save-under, frame, drop shadow, centred title and the
// opening animation; closing puts back every cell and the cursor.
#pragma once
#include <cstdint>
#include <memory>

struct ColourScheme {
    uint8_t normal;
    uint8_t reverse;
    uint8_t highlight;
};

struct SchemeEntry {
    ColourScheme mono;
    ColourScheme colour;
    const ColourScheme* current;
};

enum : int { SCHEME_SPARE, SCHEME_MESSAGE, SCHEME_INSTALL, SCHEME_MAIN, SCHEME_DIALOG, SCHEME_STATUS, SCHEME_COUNT };
extern SchemeEntry colour_schemes[SCHEME_COUNT];

struct FrameStyle {
    uint8_t top;
    uint8_t bottom;
    uint8_t left;
    uint8_t right;
    uint8_t top_left;
    uint8_t top_right;
    uint8_t bottom_left;
    uint8_t bottom_right;
};

enum : int {
    FRAME_SINGLE,
    FRAME_DOUBLE,
    FRAME_DARK_SHADE,
    FRAME_BLOCK,
    FRAME_DOUBLE_SINGLE,
    FRAME_HALF_BLOCK,
    FRAME_BLANK,
    FRAME_COUNT
};
extern const FrameStyle frame_styles[FRAME_COUNT];

extern uint16_t window_shadow;
extern uint16_t window_explode;
extern int16_t explode_steps;

struct Window {
    int16_t left;
    int16_t top;
    int16_t right;
    int16_t bottom;
    int16_t inner_left;
    int16_t inner_top;
    int16_t inner_width;
    int16_t inner_height;
    const ColourScheme* scheme;
    uint16_t cursor_row;
    uint16_t cursor_column;
    std::unique_ptr<uint16_t[]> save_under;
    const FrameStyle* frame;
};
using WindowPtr = std::unique_ptr<Window>;

// Null when memory runs out; nothing is drawn or saved then.
WindowPtr open_window(int16_t left, int16_t top, int16_t right, int16_t bottom, const ColourScheme& scheme,
                      const FrameStyle& frame, const char* title);
// A null window is ignored, so a dialog whose window could not open still ends cleanly.
void close_window(WindowPtr window);
void write_window_lines(const Window* window, int16_t count, const char* const* lines);
void clear_window(const Window* window);
void draw_shadow_and_frame(const Window& window, const FrameStyle& frame);
void draw_frame(int16_t left, int16_t top, int16_t right, int16_t bottom, const FrameStyle& style);
void explode_frame(int16_t start_left, int16_t start_top, int16_t start_right, int16_t start_bottom,
                   int16_t target_left, int16_t target_top, int16_t target_right, int16_t target_bottom,
                   const FrameStyle& style);

// The current scheme of a table entry, as callers hand it to open_window.
inline const ColourScheme& scheme_of(int index) { return *colour_schemes[index].current; }

namespace window_testing {
// Makes an allocation of the next open_window fail, as when memory runs out:
// 1 the window record, 2 its save-under buffer.
void fail_allocation(int which);
} // namespace window_testing
