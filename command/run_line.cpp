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

// Which of its paths a command changes: their drives are claimed first.
// COPY changes only its destination, the last path (the current directory
// when none was given has been put there).
enum class Writes { no, every_path, last_path };

struct Command {
    std::string_view name;
    Handler handler;
    Paths paths;
    Writes writes;
};

constexpr std::array<Command, 15> commands{{
    {"COPY", copy_command, Paths::all, Writes::last_path},
    {"DEL", del_command, Paths::all, Writes::every_path},
    {"ERASE", del_command, Paths::all, Writes::every_path},
    {"MKDIR", mkdir_command, Paths::all, Writes::every_path},
    {"MD", mkdir_command, Paths::all, Writes::every_path},
    {"RMDIR", rmdir_command, Paths::all, Writes::every_path},
    {"RD", rmdir_command, Paths::all, Writes::every_path},
    {"REN", ren_command, Paths::first, Writes::every_path},
    {"RENAME", ren_command, Paths::first, Writes::every_path},
    {"DIR", dir_command, Paths::all, Writes::no},
    {"TYPE", type_command, Paths::all, Writes::no},
    {"ECHO", echo_command, Paths::none, Writes::no},
    {"VER", ver_command, Paths::none, Writes::no},
    {"CLS", cls_command, Paths::none, Writes::no},
    {"EXIT", [](const Line&) { return 0; }, Paths::none, Writes::no},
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

// The paths a command changes, made absolute already: what the drive claim takes.
std::vector<std::string> written_paths(const Line& line, const Command& command)
{
    std::vector<std::string> words;
    for (const Word& word : line.words) {
        if (word.is_switch || (command.paths == Paths::first && !words.empty())) continue;
        words.push_back(word.text);
    }
    if (command.writes == Writes::last_path && words.size() > 1) words.erase(words.begin(), words.end() - 1);
    return words;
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
        if (command.writes == Writes::no) return command.handler(handed_on);
        const dos::DriveClaim drives(written_paths(handed_on, command)); // one writer per drive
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
