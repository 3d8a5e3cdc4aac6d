/*
 * Drops the switches before counting, so a line of nothing but switches fails with the
 * missing-parameter message when min is 1.
 */
#include "command/arguments.hpp"
#include "command/console.hpp"

namespace command {

std::optional<std::vector<std::string>> parameters(const Line& line, std::size_t min, std::size_t max)
{
    std::vector<std::string> found;
    for (const Word& word : line.words) {
        if (!word.is_switch) found.push_back(word.text);
    }
    if (found.size() < min) {
        say("Required parameter missing");
        return std::nullopt;
    }
    if (found.size() > max) {
        say("Too many parameters");
        return std::nullopt;
    }
    return found;
}

} // namespace command
