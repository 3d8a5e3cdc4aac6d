#include "command/prompt_input.hpp"

#include "command/code_page.hpp"
#include "command/console.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <histedit.h>
#include <iostream>
#include <unistd.h>

namespace command {
namespace {

volatile std::sig_atomic_t interrupted = 0;

void note_interrupt(int) { interrupted = 1; }

// While a line is typed, Ctrl+C gives it up and asks again, as at DOS's
// prompt; the read is interrupted (no restart) so that libedit returns and
// gives the terminal back its modes. A command run later ends on Ctrl+C as before.
class InterruptAbandonsLine {
public:
    InterruptAbandonsLine()
    {
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = note_interrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptAbandonsLine() { sigaction(SIGINT, &previous_, nullptr); }
    InterruptAbandonsLine(const InterruptAbandonsLine&) = delete;
    InterruptAbandonsLine& operator=(const InterruptAbandonsLine&) = delete;

private:
    struct sigaction previous_ {};
};

} // namespace

struct PromptInput::Editor {
    EditLine* line = nullptr;
    History* entries = nullptr;
    HistEvent event {};
    std::string prompt;

    static char* prompt_of(EditLine* line)
    {
        void* data = nullptr;
        el_get(line, EL_CLIENTDATA, &data);
        return static_cast<Editor*>(data)->prompt.data();
    }

    Editor(const char* program)
    {
        entries = history_init();
        history(entries, &event, H_SETSIZE, 100);
        history(entries, &event, H_SETUNIQUE, 1); // a line repeated is kept once
        line = el_init(program, stdin, stdout, stderr);
        el_set(line, EL_CLIENTDATA, this);
        el_set(line, EL_EDITOR, "emacs");
        // A signal that stops or ends the interpreter mid-line gives the terminal its modes back first.
        el_set(line, EL_SIGNAL, 1);
        el_set(line, EL_HIST, history, entries);
        el_set(line, EL_PROMPT, &Editor::prompt_of);
        // Home and End as many terminals send them, besides what terminfo says.
        for (const char* home : {"\033[1~", "\033[7~"}) el_set(line, EL_BIND, home, "ed-move-to-beg", nullptr);
        for (const char* end : {"\033[4~", "\033[8~"}) el_set(line, EL_BIND, end, "ed-move-to-end", nullptr);
    }

    ~Editor()
    {
        el_end(line);
        history_end(entries);
    }
};

PromptInput::PromptInput()
{
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) editor_ = std::make_unique<Editor>("command.com");
}

PromptInput::~PromptInput() = default;

std::optional<std::string> PromptInput::read(const std::string& prompt)
{
    if (!editor_) {
        print(prompt);
        std::fflush(stdout);
        std::string text;
        if (!std::getline(std::cin, text)) return std::nullopt;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return text;
    }
    editor_->prompt = for_terminal(prompt); // the editor writes it to the terminal itself
    int count = 0;
    const char* got = nullptr;
    for (;;) {
        std::fflush(stdout);
        const InterruptAbandonsLine ctrl_c;
        got = el_gets(editor_->line, &count);
        if (interrupted) {
            print("^C\r\n\r\n");
            continue;
        }
        // Another signal that cut the read short (a stop and a resume): the line goes on being read.
        if (got == nullptr && count < 0 && errno == EINTR) continue;
        break;
    }
    if (got == nullptr || count <= 0) return std::nullopt;
    std::string text(got, static_cast<std::size_t>(count));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.find_first_not_of(" \t") != std::string::npos) history(editor_->entries, &editor_->event, H_ENTER, text.c_str());
    return text;
}

} // namespace command
