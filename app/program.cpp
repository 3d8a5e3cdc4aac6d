/*
 * Sets up the screen, runs the self-test once, places the menu, then repeats the main loop until a
 * pass returns false.
 */
#include "app/program.hpp"

#include "app/app.hpp"
#include "pc/machine.hpp"
#include "screen/text_screen.hpp"

[[noreturn]] void program_main()
{
    install_state = 0;
    module_args[0] = "a:\\";
    module_args[1] = nullptr;
    screen_init();
    hide_cursor();
    test_command_interpreter();
    menu_width = 50;
    menu_height = 10;
    menu_left = 15;
    menu_top = 12;
    menu_choice = 1;
    while (main_loop_pass()) {
    }
    restore_screen_at_exit();
    pc::exit_program(0);
}
