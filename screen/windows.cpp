/*
 * Opens pop-up windows over the text screen and puts back what they covered. open_window saves the
 * cells and cursor position, optionally animates a growing frame, then paints the box, its shadow,
 * the border and the title. close_window copies the saved cells back, so overlapping windows must
 * be closed in the reverse of their opening order. The window_shadow setting decides whether the
 * last column and row belong to the box or to its shadow, and the inner size that later writes
 * rely on is fixed from it at opening.
 */
#include "screen/windows.hpp"

#include "screen/text_screen.hpp"
#include "screen/timer.hpp"

#include <cstring>
#include <new>

// Every entry uses its colour triple, on monochrome displays too.
SchemeEntry colour_schemes[SCHEME_COUNT] = {
    {{0x07, 0x70, 0x07}, {0x38, 0x70, 0x30}, &colour_schemes[0].colour},
    {{0x07, 0x70, 0x07}, {0x4F, 0x70, 0x4F}, &colour_schemes[1].colour},
    {{0x07, 0x70, 0x07}, {0x3F, 0x70, 0x3F}, &colour_schemes[2].colour},
    {{0x07, 0x70, 0x07}, {0x3F, 0x70, 0x3F}, &colour_schemes[3].colour},
    {{0x07, 0x70, 0x07}, {0x1F, 0x70, 0x1F}, &colour_schemes[4].colour},
    {{0x70, 0x07, 0x70}, {0x70, 0x07, 0x7C}, &colour_schemes[5].colour},
};

namespace {
int allocation_to_fail = 0; // counts down to the allocation that fails

// With the counter at 2, the first call lowers it to 1 and passes, the second reaches 0 and fails,
// and later calls pass again because 0 means no failure is due.
bool allocation_fails()
{
    if (allocation_to_fail <= 0) return false;
    return --allocation_to_fail == 0;
}
} // namespace

const FrameStyle frame_styles[FRAME_COUNT] = {
    {0xC4, 0xC4, 0xB3, 0xB3, 0xDA, 0xBF, 0xC0, 0xD9},
    {0xCD, 0xCD, 0xBA, 0xBA, 0xC9, 0xBB, 0xC8, 0xBC},
    {0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2},
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB},
    {0xCD, 0xCD, 0xB3, 0xB3, 0xD5, 0xB8, 0xD4, 0xBE},
    {0xDB, 0xDB, 0xDD, 0xDE, 0xDB, 0xDB, 0xDB, 0xDB},
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20},
};

// Nonzero turns the shadow on. Keep it unchanged between opening a window and redrawing its frame,
// or the border no longer matches the stored inner size.
uint16_t window_shadow = 0xFFFF;
uint16_t window_explode = 0xFFFF;
// Must not be 0 while window_explode is on, because explode_frame divides by it.
int16_t explode_steps = 32;

namespace {
uint16_t u16(int value) { return static_cast<uint16_t>(value); }
} // namespace

// Returns nullptr if either allocation fails, which happens before anything is drawn, so the
// screen is then unchanged. The window keeps the addresses of scheme and frame, so both must
// outlive it.
WindowPtr open_window(int16_t left, int16_t top, int16_t right, int16_t bottom, const ColourScheme& scheme,
                      const FrameStyle& frame, const char* title)
{
    if (allocation_fails()) return nullptr;
    WindowPtr window(new (std::nothrow) Window{});
    if (!window) return nullptr;
    // Both edges are inclusive and the shadow is counted in, because it changes cells that closing
    // has to restore.
    const std::size_t cells = static_cast<std::size_t>(right - left + 1) * static_cast<std::size_t>(bottom - top + 1);
    if (allocation_fails()) return nullptr;
    window->save_under.reset(new (std::nothrow) uint16_t[cells]);
    if (!window->save_under) return nullptr;

    window->scheme = &scheme;
    window->left = left;
    window->top = top;
    window->right = right;
    window->bottom = bottom;
    window->inner_left = static_cast<int16_t>(left + 1);
    window->inner_top = static_cast<int16_t>(top + 1);
    window->frame = &frame;
    // Has to come before the animation and the fills, which overwrite these cells.
    save_rect(u16(left), u16(top), u16(right), u16(bottom), window->save_under.get());
    get_cursor(&window->cursor_row, &window->cursor_column, 0);

    // The frame grows from a single point in the middle of the window.
    if (window_explode != 0) {
        const int16_t cx = static_cast<int16_t>(left + (right - left) / 2);
        const int16_t cy = static_cast<int16_t>(top + (bottom - top) / 2);
        explode_frame(cx, cy, cx, cy, left, top, static_cast<int16_t>(right - 1), static_cast<int16_t>(bottom - 1), frame);
    }

    int16_t box_right = right;
    int16_t box_bottom = bottom;
    if (window_shadow != 0) {
        box_right = static_cast<int16_t>(right - 1);
        box_bottom = static_cast<int16_t>(bottom - 1);
        // With left 10 and right 30, the border stands in columns 10 and 29 and the shadow in 30,
        // leaving columns 11 to 28: 30 - 10 - 2 = 18.
        window->inner_width = static_cast<int16_t>(right - left - 2);
        window->inner_height = static_cast<int16_t>(bottom - top - 2);
    } else {
        window->inner_width = static_cast<int16_t>(right - left - 1);
        window->inner_height = static_cast<int16_t>(bottom - top - 1);
    }
    fill_chars_rect(u16(left), u16(top), u16(box_right), u16(box_bottom), 0x20);
    fill_attrs_rect(u16(left), u16(top), u16(box_right), u16(box_bottom), scheme.normal);
    draw_shadow_and_frame(*window, frame);
    const int title_length = static_cast<int>(std::strlen(title));
    // Drawn after the frame because it replaces part of the top border. A 5-character title
    // between columns 10 and 30 starts at 10 + (21 - 5) / 2 = 18; an empty one leaves the border
    // whole.
    put_text(u16(left + (right - left + 1 - title_length) / 2), u16(top), title);
    return window;
}

void close_window(WindowPtr window)
{
    if (!window) return;
    restore_rect(u16(window->left), u16(window->top), u16(window->right), u16(window->bottom), window->save_under.get());
    set_cursor(window->cursor_row, window->cursor_column, 0);
}

// Leaves the first inner row alone and blanks the rows below the last line. With inner_top 6 and
// inner_height 5, two lines go to rows 7 and 8, and rows 9 and 10 are cleared. Rows that receive
// text are not blanked first, so a shorter line leaves the tail of an older one. Neither count nor
// line length is checked against the window.
void write_window_lines(const Window* window, int16_t count, const char* const* lines)
{
    if (!window) return;
    const uint16_t column = u16(window->inner_left);
    int16_t row = static_cast<int16_t>(window->inner_top + 1);
    const int16_t last = static_cast<int16_t>(window->inner_top + window->inner_height - 1);
    for (int16_t i = 0; i < count; ++i) {
        put_text(column, u16(row), lines[i]);
        ++row;
    }
    for (; row <= last; ++row) fill_chars_across(column, u16(row), u16(window->inner_width), 0x20);
}

void clear_window(const Window* window)
{
    if (!window) return;
    fill_cells_rect(u16(window->inner_left), u16(window->inner_top),
                    u16(window->inner_left + window->inner_width - 1), u16(window->inner_top + window->inner_height - 1),
                    static_cast<uint16_t>(window->scheme->normal << 8 | 0x20));
}

void draw_shadow_and_frame(const Window& window, const FrameStyle& frame)
{
    if (window_shadow != 0) {
        // Only attributes change, so the text under the shadow stays readable. Starting one row
        // down and one column in leaves the top right and bottom left corners unshaded, which
        // makes the shadow look offset.
        fill_attrs_down(u16(window.right), u16(window.top + 1), u16(window.bottom - window.top), 0x07);
        fill_attrs_across(u16(window.left + 1), u16(window.bottom), u16(window.right - window.left), 0x07);
        draw_frame(window.left, window.top, static_cast<int16_t>(window.right - 1), static_cast<int16_t>(window.bottom - 1), frame);
    } else {
        draw_frame(window.left, window.top, window.right, window.bottom, frame);
    }
}

// Writes characters only, so the border takes the colours already in its cells. The side lengths
// are passed as unsigned counts, so r must be greater than l and b greater than t; when they
// differ by 1, just the corners are drawn.
void draw_frame(int16_t l, int16_t t, int16_t r, int16_t b, const FrameStyle& style)
{
    fill_chars_across(u16(l), u16(t), 1, style.top_left);
    fill_chars_across(u16(l + 1), u16(t), u16(r - l - 1), style.top);
    fill_chars_across(u16(r), u16(t), 1, style.top_right);
    fill_chars_across(u16(l), u16(b), 1, style.bottom_left);
    fill_chars_across(u16(l + 1), u16(b), u16(r - l - 1), style.bottom);
    fill_chars_across(u16(r), u16(b), 1, style.bottom_right);
    fill_chars_down(u16(l), u16(t + 1), u16(b - t - 1), style.left);
    fill_chars_down(u16(r), u16(t + 1), u16(b - t - 1), style.right);
}

void explode_frame(int16_t start_left, int16_t start_top, int16_t start_right, int16_t start_bottom,
                   int16_t target_left, int16_t target_top, int16_t target_right, int16_t target_bottom,
                   const FrameStyle& style)
{
    // Fixed point with two decimals, in 16-bit signed arithmetic.
    const int16_t starts[4] = {start_left, start_top, start_right, start_bottom};
    const int16_t targets[4] = {target_left, target_top, target_right, target_bottom};
    int16_t steps[4];
    int16_t positions[4];
    for (int i = 0; i < 4; ++i) {
        // Hundredths of a cell per step. From 39 to 78 in 32 steps this is 3900 / 32 = 121, and
        // the lost fraction ends the run at 3900 + 32 * 121 = 7772, column 77. The animation may
        // thus stop short of its target; open_window draws the final border itself. The 16-bit
        // range limits coordinates and distances to 327 cells.
        steps[i] = static_cast<int16_t>(static_cast<int16_t>((targets[i] - starts[i]) * 100) / explode_steps);
        positions[i] = static_cast<int16_t>(starts[i] * 100);
    }
    for (int16_t n = 0; n < explode_steps; ++n) {
        for (int i = 0; i < 4; ++i) positions[i] = static_cast<int16_t>(positions[i] + steps[i]);
        const int16_t l = static_cast<int16_t>(positions[0] / 100);
        const int16_t t = static_cast<int16_t>(positions[1] / 100);
        const int16_t r = static_cast<int16_t>(positions[2] / 100);
        const int16_t b = static_cast<int16_t>(positions[3] / 100);
        draw_frame(l, t, r, b, style);
        timer_delay(10);
        // Erases with spaces rather than the earlier text, so the caller must repaint the area
        // afterwards.
        draw_frame(l, t, r, b, frame_styles[FRAME_BLANK]);
    }
}

namespace window_testing {
// 1 makes the next open_window fail on the window object, 2 on its save buffer; 0 cancels a
// pending failure.
void fail_allocation(int which) { allocation_to_fail = which; }
} // namespace window_testing
