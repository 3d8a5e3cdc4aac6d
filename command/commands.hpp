// The internal commands; each returns the exit status, 0 on success.
#pragma once
#include "command/line.hpp"

namespace command {

int copy_command(const Line& line);
int del_command(const Line& line);
int mkdir_command(const Line& line);
int rmdir_command(const Line& line);
int dir_command(const Line& line);
int type_command(const Line& line);
int ren_command(const Line& line);
int echo_command(const Line& line);
int ver_command(const Line& line);
int cls_command(const Line& line);
int chdir_command(const Line& line);

// One line of DOS text: the command it names, run; 1 for an unknown one.
int run_line(std::string_view text);
// True once a line was refused because its drive was in use (one writer per drive).
bool a_line_was_refused();

} // namespace command
