// One line of DOS text to the internal command it names. The words that are
// paths are made absolute first, against the current drive and directory, so
// that a command hands the drive layer a path it can take as it is.
#include "command/commands.hpp"
#include "command/console.hpp"
#include "command/session.hpp"
#include "dos/drive/drive_lock.hpp"

#include <array>

namespace command {
namespace {

using Handler = int (*)(const Line&);

// Which of a command's non-switch words name paths.
enum class Paths { none, all, first };

struct Command {
    std::string_view name;
    Handler handler;
    Paths paths;
};

constexpr std::array<Command, 15> commands{{
    {"COPY", copy_command, Paths::all},     {"DEL", del_command, Paths::all},
    {"ERASE", del_command, Paths::all},     {"MKDIR", mkdir_command, Paths::all},
    {"MD", mkdir_command, Paths::all},      {"RMDIR", rmdir_command, Paths::all},
    {"RD", rmdir_command, Paths::all},      {"DIR", dir_command, Paths::all},
    {"TYPE", type_command, Paths::all},     {"REN", ren_command, Paths::first},
    {"RENAME", ren_command, Paths::first},  {"ECHO", echo_command, Paths::none},
    {"VER", ver_command, Paths::none},      {"CLS", cls_command, Paths::none},
    {"EXIT", [](const Line&) { return 0; }, Paths::none},
}};

// CD and CHDIR, also with the path stuck to them ("CD..", "CD\").
bool is_chdir(std::string_view name)
{
    for (std::string_view word : {"CD", "CHDIR"}) {
        if (name == word) return true;
        if (name.starts_with(word) && (name[word.size()] == '.' || name[word.size()] == '\\')) return true;
    }
    return false;
}

Line with_absolute_paths(Line line, Paths paths)
{
    std::size_t count = 0;
    for (Word& word : line.words) {
        if (word.is_switch) continue;
        if (paths == Paths::all || count == 0) word.text = session::handed_on(word.text);
        ++count;
    }
    // DIR without a path and COPY without a destination mean the current
    // directory, which the drive layer knows only as the starting folder.
    const bool defaults_here = (line.name == "DIR" && count == 0) || (line.name == "COPY" && count == 1);
    const std::string here = session::handed_on(".");
    if (defaults_here && here != ".") line.words.push_back({here, false});
    return line;
}

// DOS keeps a drive's current directory from being removed under it (the
// root is left to RD, which refuses it with its own message).
bool removes_current_directory(const Line& line)
{
    if (line.name != "RD" && line.name != "RMDIR") return false;
    for (const Word& word : line.words) {
        if (word.is_switch) continue;
        const std::string target = session::absolute_name(word.text);
        if (target.size() > 3 && target == session::current_directory(target[0])) {
            say("Attempt to remove current directory - " + target);
            return true;
        }
    }
    return false;
}

bool refused_for_lock = false;

// The words as the drive claim reads them: each drive a path names, with the
// current drive already put in front of a drive-less path.
std::string words_of(const Line& line)
{
    std::string text;
    for (const Word& word : line.words) text += word.text + " ";
    return text;
}

} // namespace

int run_line(std::string_view text)
{
    const Line line = split_line(text);
    if (line.name.empty() && line.words.empty()) return 0;
    if (line.name.rfind("ECHO.", 0) == 0) return echo_command(line);
    if (line.name.size() == 2 && line.name[1] == ':') { // "C:" alone changes the drive
        if (session::change_drive(line.name[0])) return 0;
        say("Invalid drive specification");
        return 1;
    }
    if (is_chdir(line.name)) return chdir_command(line);
    for (const Command& command : commands) {
        if (line.name != command.name) continue;
        const Line handed_on = command.paths == Paths::none ? line : with_absolute_paths(line, command.paths);
        if (removes_current_directory(handed_on)) return 1;
        const dos::DriveClaim drives(handed_on.name, words_of(handed_on)); // one writer per drive
        if (!drives.granted()) {
            refused_for_lock = true;
            return 1;
        }
        return command.handler(handed_on);
    }
    say("Bad command or file name");
    return 1;
}

bool a_line_was_refused() { return refused_for_lock; }

} // namespace command
