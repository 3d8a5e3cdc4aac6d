// One line of DOS text to the internal command it names.
#include "command/commands.hpp"
#include "command/console.hpp"
#include "dos/drive_lock.hpp"

#include <array>
#include <utility>

namespace command {

int run_line(std::string_view text)
{
    const Line line = split_line(text);
    if (line.name.empty() && line.words.empty()) return 0;
    if (line.name.rfind("ECHO.", 0) == 0) return echo_command(line);
    using Handler = int (*)(const Line&);
    static constexpr std::array<std::pair<std::string_view, Handler>, 14> commands{{
        {"COPY", copy_command},   {"DEL", del_command},     {"ERASE", del_command}, {"MKDIR", mkdir_command},
        {"MD", mkdir_command},    {"RMDIR", rmdir_command}, {"RD", rmdir_command},  {"DIR", dir_command},
        {"TYPE", type_command},   {"REN", ren_command},     {"RENAME", ren_command}, {"ECHO", echo_command},
        {"VER", ver_command},     {"EXIT", [](const Line&) { return 0; }},
    }};
    for (const auto& [name, handler] : commands) {
        if (line.name != name) continue;
        const dos::DriveClaim drives(line.name, line.tail); // one writer per drive
        return drives.granted() ? handler(line) : 1;
    }
    say("Bad command or file name");
    return 1;
}

} // namespace command
