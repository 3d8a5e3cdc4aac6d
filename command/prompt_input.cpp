#include "command/prompt_input.hpp"
#include "command/console.hpp"

#include <cstdio>
#include <histedit.h>
#include <iostream>
#include <unistd.h>

namespace command {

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
        el_set(line, EL_HIST, history, entries);
        el_set(line, EL_PROMPT, &Editor::prompt_of);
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
    std::fflush(stdout);
    editor_->prompt = prompt;
    int count = 0;
    const char* got = el_gets(editor_->line, &count);
    if (got == nullptr || count <= 0) return std::nullopt;
    std::string text(got, static_cast<std::size_t>(count));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.find_first_not_of(" \t") != std::string::npos) history(editor_->entries, &editor_->event, H_ENTER, text.c_str());
    return text;
}

} // namespace command
