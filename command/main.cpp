// The command interpreter of the utility disk: "/c LINE" runs one line and
// exits with its status; without it, a C:\> prompt for a person.
#include "command/commands.hpp"
#include "command/console.hpp"
#include "command/held_signals.hpp"
#include "command/line.hpp"
#include "dos/host.hpp"

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    dos::load_drives_from_environment();
    command::ignore_write_signals();
    if (argc >= 2 && command::upper(argv[1]) == "/C") {
        std::string line;
        for (int i = 2; i < argc; ++i) line += (i > 2 ? " " : "") + std::string(argv[i]);
        const int status = command::run_line(line);
        return std::fflush(stdout) == 0 ? status : 1;
    }
    std::string line;
    for (;;) {
        command::print("\r\nC:\\>");
        std::fflush(stdout);
        if (!std::getline(std::cin, line)) break;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (command::split_line(line).name == "EXIT") break;
        command::run_line(line);
        std::fflush(stdout);
    }
    command::say("");
    return 0;
}
