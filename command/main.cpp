// The command interpreter of the utility disk: "/c LINE" runs one line and
// exits with its status; without it, a prompt for a person, which shows the
// current drive and directory ("A:\>" at the start: the folder it was
// started in).
#include "command/code_page.hpp"
#include "command/commands.hpp"
#include "command/console.hpp"
#include "command/held_signals.hpp"
#include "command/line.hpp"
#include "command/prompt_input.hpp"
#include "command/session.hpp"
#include "dos/drive/host.hpp"
#include "dos/image/mtools.hpp"

#include <csignal>
#include <cstdio>
#include <string>

namespace {

// A signal that ends "/c LINE" (once the step it must finish is over)
// removes the private folders of its image drives first, then ends the
// interpreter as that signal.
void end_by_signal(int signal_number)
{
    dos::remove_mtools_folders();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

} // namespace

int main(int argc, char** argv)
{
    const bool one_line = argc >= 2 && command::upper(argv[1]) == "/C";
    if (one_line) {
        // Before the drives are loaded: an image drive makes a private folder
        // at once, and a signal that came before the handler would leave it.
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            // One ignored by whoever started it stays ignored.
            if (std::signal(signal_number, end_by_signal) == SIG_IGN) std::signal(signal_number, SIG_IGN);
        }
    }
    command::take_terminal_encoding();
    dos::load_drives_from_environment(!one_line);
    command::ignore_write_signals();
    command::session::start(!one_line); // in a "/c" line A: names no drive
    if (one_line) {
        std::string line;
        for (int i = 2; i < argc; ++i) line += (i > 2 ? " " : "") + std::string(argv[i]);
        if (const std::optional<std::string> in_code_page = command::from_terminal(line)) line = *in_code_page;
        const int status = command::run_line(line);
        return std::fflush(stdout) == 0 ? status : 1;
    }
    command::PromptInput input;
    for (;;) {
        command::print("\r\n");
        const std::optional<std::string> line = input.read(command::session::prompt());
        if (!line || command::split_line(*line).name == "EXIT") break;
        const std::optional<std::string> in_code_page = command::from_terminal(*line);
        command::run_line(in_code_page ? *in_code_page : *line);
        std::fflush(stdout);
    }
    command::say("");
    return 0;
}
