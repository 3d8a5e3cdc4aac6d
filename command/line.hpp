// A command line split as DOS splits it: spaces, tabs, commas, semicolons
// and '=' separate; '/' starts a switch.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace command {

struct Word {
    std::string text;       // a switch keeps its '/'
    bool is_switch = false;
};

struct Line {
    std::string name;        // the command word, upper case
    std::string raw_name;    // the command word as typed
    std::vector<Word> words; // behind the command word, in order
    std::string tail;        // the raw text behind the command word and one separator
};

bool is_separator(char ch);
Line split_line(std::string_view text);

} // namespace command
