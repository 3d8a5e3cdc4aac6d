// ECHO, VER and CLS.
#include "command/commands.hpp"
#include "command/console.hpp"
#include "dos/names/ascii.hpp"

namespace command {

int echo_command(const Line& line)
{
    // With position 0, rfind can match only at the start, so this is a prefix test.
    if (line.name.rfind("ECHO.", 0) == 0) { // "ECHO." and its text, even an empty line
        // Drops the five characters of "ECHO." and puts one space back between two non-empty
        // parts: "Echo.a" with tail "b" prints "a b".
        say(line.raw_name.substr(5) + (line.raw_name.size() > 5 && !line.tail.empty() ? " " : "") + line.tail);
        return 0;
    }
    const std::string word = dos::upper_ascii(line.tail);
    // A tail of blanks counts as none; ON and OFF, in any case, print nothing.
    if (line.tail.find_first_not_of(" \t") == std::string::npos) {
        say("ECHO is on");
    } else if (word != "ON" && word != "OFF") {
        say(line.tail);
    }
    return 0;
}

int ver_command(const Line&)
{
    say("");
    say("QB-734 utility disk command interpreter, version 2.00");
    say("");
    return 0;
}

} // namespace command

namespace command {

int cls_command(const Line&)
{
    clear_terminal();
    return 0;
}

} // namespace command
