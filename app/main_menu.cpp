/*
 * Draws the main screen, lets the user pick an item and runs it, one pass per call of the main
 * loop. A pass paints the background, opens the banner and the menu, and closes both before the
 * choice is carried out. The choice lives in menu_choice, which outlasts the pass, so the bar
 * comes back on the item last used. The install state is handed by address to the module launch
 * and to the installer, and decides whether leaving needs a question. The menu's rectangle must be
 * set before the first pass.
 */
#include "app/app.hpp"

#include "install/install.hpp"
#include "screen/key_codes.hpp"
#include "screen/text_screen.hpp"
#include "screen/utility_screens.hpp"

// 0 at the start; launching the configuration module makes it 1 unless it is already 9. Only 0 and
// 9 let the user leave without a warning.
int16_t install_state = 0;
int16_t menu_choice = 1;
int16_t menu_left;
int16_t menu_top;
int16_t menu_width;
int16_t menu_height;

// The order fixes the choice numbers, which count from 1: entry 0 here is choice 1, and Exit is
// choice 3.
const char* const main_menu_items[3] = {
    " Memory Configuration & Testing",
    " Install EMS Driver",
    " Exit",
};

namespace {

// Positions are on the screen, not inside a window: a help window whose left edge is 5 has its
// text at column 7. Moving a window means moving its texts too.
struct PlacedText {
    uint16_t column;
    uint16_t row;
    const char* text;
};

constexpr PlacedText banner_texts[] = {
    {32, 2, "QB-734 Utility Program"},
    {36, 4, "Version"},
    {44, 4, " 2.0"},
    {28, 6, "Copyright (C) 1988 by QB Corp"},
    {32, 7, "All Rights Reserved."},
};

constexpr PlacedText configuration_help[] = {
    {7, 6, "This selection allows you to configure and test your board."},
    {7, 7, "Enter the correct configuration options.  Press [F2] to "},
    {7, 8, "view the proper settings on your memory card and manually"},
    {7, 9, "set each switch as depicted on screen.  Exit this program,"},
    {7, 10, "turn off your computer, and install your board.  "},
    {7, 11, " "},
    {7, 12, "To test the memory chips on your board, choose this option"},
    {7, 13, "again.  Press [F2] to view the chip test screen and then"},
    {7, 14, "press [F5] to begin the test."},
};

constexpr PlacedText installation_help[] = {
    {7, 13, "This choice will copy the QMM.SYS driver to your"},
    {7, 14, "hard disk and then it will automatically modify"},
    {7, 15, "your C:\\CONFIG.SYS file. "},
};

constexpr PlacedText exit_warning[] = {
    {15, 14, "You have not installed the drivers yet."},
    {15, 15, "Do you wish to exit? (y/n) "},
};

template <std::size_t N>
void put_texts(const PlacedText (&texts)[N])
{
    for (const PlacedText& t : texts) put_text(t.column, t.row, t.text);
}

// A help window: any key closes it, and the key is discarded.
template <std::size_t N>
void show_help(int16_t left, int16_t top, int16_t right, int16_t bottom, const char* title, const PlacedText (&texts)[N])
{
    WindowPtr help = open_window(left, top, right, bottom, scheme_of(SCHEME_DIALOG), frame_styles[FRAME_DOUBLE], title);
    put_texts(texts);
    read_key();
    close_window(std::move(help));
}

// Recolours one item's row and leaves its text alone. Items count from 1, so item 1 lies on row
// inner_top + 1.
void draw_bar(const Window* menu, int16_t n, uint8_t attribute)
{
    fill_attrs_across(static_cast<uint16_t>(menu->inner_left), static_cast<uint16_t>(menu->inner_top + n),
                      static_cast<uint16_t>(menu->inner_width), attribute);
}

} // namespace

// Returns only on Enter. *choice must come in as 1 to 3, since it places the first bar, and it is
// updated after every key.
void run_main_menu(const Window* menu, int16_t* choice)
{
    const uint8_t normal = menu->scheme->normal;
    const uint8_t reverse = menu->scheme->reverse;
    write_window_lines(menu, 3, main_menu_items);
    int16_t n = *choice;
    // Fixed on the screen: with the shadow on it sits in the menu's bottom border.
    fill_attrs_across(21, 20, 36, normal);
    // This text is 36 characters long, the same as the width coloured above; change both together.
    put_text(21, 20, "Press F1 for help, <ENTER> to choose");
    draw_bar(menu, n, reverse);
    for (;;) {
        const uint16_t key = read_key();
        const uint8_t c = char_of(key);
        const uint8_t s = scan_of(key);
        // The bar comes off the old row before n can change, or two rows would stay highlighted.
        draw_bar(menu, n, normal);
        if (s == SCAN_F1) {
            if (n == 1) show_help(5, 4, 70, 17, "CONFIGURATION", configuration_help);
            else if (n == 2) show_help(5, 11, 57, 18, "INSTALLATION", installation_help);
        } else if (s == SCAN_UP) {
            // Wraps at the ends: up from 1 goes to 3, and down from 3 goes to 1.
            n = n == 1 ? 3 : static_cast<int16_t>(n - 1);
        } else if (s == SCAN_DOWN) {
            n = n == 3 ? 1 : static_cast<int16_t>(n + 1);
        }
        *choice = n;
        draw_bar(menu, n, reverse);
        if (c == CHAR_ENTER) return;
    }
}

// Refuses an exit by moving menu_choice from 3 to 2, which keeps the main loop running with the
// bar on the driver installation. Any key but N or n lets the exit stand.
void confirm_exit()
{
    if (install_state == 0 || install_state == 9) return;
    WindowPtr warning = open_window(14, 12, 55, 17, scheme_of(SCHEME_STATUS), frame_styles[FRAME_DOUBLE], "WARNING");
    put_texts(exit_warning);
    const uint8_t c = char_of(read_key());
    close_window(std::move(warning));
    if (c == 'N' || c == 'n') menu_choice = 2;
}

bool main_loop_pass()
{
    // An installation's mode set puts the cursor at the top left; the menus run with it parked below the screen.
    hide_cursor();
    fill_cells_rect(0, 0, static_cast<uint16_t>(screen_columns - 1), static_cast<uint16_t>(screen_rows - 1),
                    background_attribute | 0x00B0);
    WindowPtr banner = open_window(24, 1, 60, 9, scheme_of(SCHEME_MAIN), frame_styles[FRAME_DOUBLE], "");
    put_texts(banner_texts);
    // The corners are inclusive, hence the - 1: left 15 and width 50 give right 64, top 12 and
    // height 10 give bottom 21.
    WindowPtr menu = open_window(menu_left, menu_top, static_cast<int16_t>(menu_left + menu_width - 1),
                                 static_cast<int16_t>(menu_top + menu_height - 1), scheme_of(SCHEME_MAIN),
                                 frame_styles[FRAME_SINGLE], " MAIN MENU ");
    if (!menu) {
        // Without its window the menu cannot be used: leave as through Exit.
        close_window(std::move(banner));
        return false;
    }
    run_main_menu(menu.get(), &menu_choice);
    close_window(std::move(menu));
    close_window(std::move(banner));
    if (menu_choice == 1) launch_config_module(&install_state);
    else if (menu_choice == 3) confirm_exit();
    else install_drivers(&install_state);
    // Read again here because confirm_exit may have changed it.
    return menu_choice != 3;
}
