/*
 * Builds the program's ready-made screens on top of the window and text primitives: a box that
 * sizes itself to its lines and waits for a key, the patterned background with its title bar, and
 * text whose colours change through embedded codes. The box functions block in read_key and remove
 * the box before returning. Screen size must already be set, since centring and the background
 * fill use it.
 */
#include "screen/utility_screens.hpp"

#include "screen/key_codes.hpp"
#include "screen/text_screen.hpp"

#include <cstdio>
#include <cstring>

uint16_t background_attribute = 0;
uint16_t title_attribute = 0;
char title_text[59];

uint16_t open_text_box(int16_t left, int16_t top, const char* const* lines, const ColourScheme& scheme,
                       const FrameStyle& frame, const char* title)
{
    int16_t n = 0;
    int16_t w = 0;
    // The empty string is the end mark, so a blank line inside a box has to be written as a space.
    for (; lines[n][0] != '\0'; ++n) {
        const auto length = static_cast<int16_t>(std::strlen(lines[n]));
        if (length > w) w = length;
    }
    // Both must be -1 to centre. With 80 columns and a longest line of 20, left is (80 - 20 - 6) /
    // 2 = 27 and the window's right column 53.
    if (left == -1 && top == -1) {
        left = static_cast<int16_t>(static_cast<uint16_t>(screen_columns - w - 6) / 2);
        top = static_cast<int16_t>(static_cast<uint16_t>(screen_rows - n - 4) / 2);
    }
    WindowPtr box = open_window(left, top, static_cast<int16_t>(left + w + 6), static_cast<int16_t>(top + n + 4), scheme,
                                frame, title);
    for (int16_t i = 0; i < n; ++i) {
        const auto length = static_cast<int16_t>(std::strlen(lines[i]));
        // The longest line starts 3 columns in from left; one of 10 in a width of 20 starts at (20
        // - 10 + 6) / 2 = 8. Text begins two rows below top, leaving a blank row under the border.
        put_text(static_cast<uint16_t>(left + (w - length + 6) / 2), static_cast<uint16_t>(top + 2 + i), lines[i]);
    }
    const uint16_t key = read_key();
    close_window(std::move(box));
    return key;
}

int16_t message_box(const char* const* lines)
{
    const uint16_t r = open_text_box(-1, -1, lines, scheme_of(SCHEME_MESSAGE), frame_styles[FRAME_DOUBLE], "");
    return char_of(r) == CHAR_ENTER ? 0 : 1;
}

void draw_title_bar()
{
    const auto last_column = static_cast<uint16_t>(screen_columns - 1);
    // The attribute is not shifted here, so both attribute variables must hold it in the high byte
    // already: 0x1700 gives the cell 0x17B0.
    fill_cells_rect(0, 0, last_column, static_cast<uint16_t>(screen_rows - 1), background_attribute | 0x00B0);
    fill_cells_rect(0, 0, last_column, 0, title_attribute | 0x0020);
    // The finished text is 58 characters, which with its terminator exactly fills title_text;
    // longer wording would be cut off unless the array grows.
    std::snprintf(title_text, sizeof title_text, "  %s %s    v%s", "QB-734 Utility Program", "Installation and Testing",
                  " 2.0");
    put_text(0, 0, title_text);
}

// A backquote and the letter after it select an attribute and take up no column: "a`hb" at column
// 5 puts a in column 5 as normal and b in column 6 as highlight. An unknown letter is swallowed
// without effect, and a doubled backquote still waits for its letter, so a backquote cannot be
// shown. Each call starts again from normal.
void put_markup_text(uint16_t column, uint16_t row, const char* text, const ColourScheme& scheme)
{
    uint8_t attribute = scheme.normal;
    bool escape = false;
    for (; *text != '\0'; ++text) {
        const auto b = static_cast<uint8_t>(*text);
        if (b == '`') {
            escape = true;
        } else if (escape) {
            escape = false;
            switch (b) {
            case 'n': attribute = scheme.normal; break;
            case 'r': attribute = scheme.reverse; break;
            case 'h': attribute = scheme.highlight; break;
            case 'z': attribute = 0x00; break;
            default: break;
            }
        } else {
            fill_cells_across(column, row, 1, static_cast<uint16_t>(attribute << 8 | b));
            ++column;
        }
    }
}
