// The lines a person types at the prompt. On a terminal they are read with
// libedit: editing keys and a history that Up and Down walk through. From a
// pipe or a file they are read plainly, one line at a time.
#pragma once
#include <memory>
#include <optional>
#include <string>

namespace command {

class PromptInput {
public:
    PromptInput();
    ~PromptInput();
    PromptInput(const PromptInput&) = delete;
    PromptInput& operator=(const PromptInput&) = delete;

    // Shows the prompt and returns the line typed, without its line end;
    // nullopt at the end of the input.
    std::optional<std::string> read(const std::string& prompt);

private:
    struct Editor;
    std::unique_ptr<Editor> editor_; // null: plain reading
};

} // namespace command
