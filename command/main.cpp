// The command interpreter of the utility disk: "/c LINE" runs one line and
// exits with its status; without it, a prompt for a person, which shows the
// current drive and directory ("A:\>" at the start: the folder it was
// started in). --help, --version and /? answer instead.
#include "command/code_page.hpp"
#include "command/commands.hpp"
#include "command/console.hpp"
#include "command/line.hpp"
#include "command/prompt_input.hpp"
#include "command/self_description.hpp"
#include "command/session.hpp"
#include "dos/qemu/converted_image.hpp"
#include "dos/drive/host.hpp"
#include "dos/image/mtools.hpp"
#include "dos/names/ascii.hpp"
#include "pc/terminating_signals.hpp"

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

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

std::string_view program_name(const char* argv0)
{
    const std::string_view path = argv0 ? argv0 : "command.com";
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Help and version go to standard output and end the run: 1 when they could
// not be written, as a host program's do.
int answer(const std::string& text)
{
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return std::fflush(stdout) == 0 && written ? 0 : 1;
}

// 0 answered, 2 refused; -1 when the arguments ask for a run.
int answer_request(int argc, char** argv)
{
    const std::string_view program = program_name(argv[0]);
    switch (command::request_of(argc >= 2 ? argv[1] : "")) {
    case command::Request::help: return answer(command::help_text(program));
    case command::Request::version: return answer(command::version_text(program));
    case command::Request::dos_help: return answer(command::dos_help_text());
    case command::Request::unknown_option:
        std::fprintf(stderr, "%.*s: unknown option \"%s\"\nTry '%.*s --help' for the options.\n",
                     static_cast<int>(program.size()), program.data(), argv[1], static_cast<int>(program.size()),
                     program.data());
        return 2;
    case command::Request::none: break;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (const int status = answer_request(argc, argv); status >= 0) return status;
    const bool one_line = argc >= 2 && dos::upper_ascii(argv[1]) == "/C";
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
    // A write into a closed pipe or beyond the file-size limit fails, and the
    // command reports it and removes its temporary file instead of dying.
    pc::ignore_write_signals();
    command::session::start(!one_line); // in a "/c" line A: names no drive
    if (one_line) {
        std::string line;
        for (int i = 2; i < argc; ++i) line += (i > 2 ? " " : "") + std::string(argv[i]);
        if (const std::optional<std::string> in_code_page = command::from_terminal(line)) line = *in_code_page;
        const int status = command::run_line(line);
        // An image whose changes could not be written back: told on stderr, and here.
        if (status == 0 && dos::an_image_was_not_renewed()) return 1;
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
    // A script fed to the prompt must learn that a command of it was not run.
    return command::a_line_was_refused() || dos::an_image_was_not_renewed() ? 1 : 0;
}
