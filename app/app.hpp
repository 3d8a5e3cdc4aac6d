// The program driver: the main menu and main loop, the command-interpreter
// self-test and the launch of the configuration-and-testing module.
#pragma once
#include "screen/windows.hpp"

#include <cstdint>

extern int16_t install_state;
extern int16_t menu_choice;
extern int16_t menu_left;
extern int16_t menu_top;
extern int16_t menu_width;
extern int16_t menu_height;
extern const char* const main_menu_items[3];
extern const char* module_args[2];

// main_menu.cpp
void run_main_menu(const Window* menu, int16_t* choice);
void confirm_exit();
// One pass of the main loop: false once the user has chosen to leave.
bool main_loop_pass();

// self_test.cpp
void test_command_interpreter();

// module_launch.cpp
void launch_config_module(int16_t* state);
