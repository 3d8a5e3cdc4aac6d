// The display of a --install run: nothing shown, and each key the program
// waits for chosen by the window on the screen, from the run's answers, so
// that the same screens come in the same order as for a person and each is
// answered by what it asks, not by its place in a script.
#pragma once
#include "pc/machine.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct InstallAnswers {
    std::string directory;  // typed into the path field; empty: its default
    bool overwrite = false; // the conflict question: yes
    std::string backup;     // the backup under this name; empty: the default name
    bool no_backup = false; // the backup question: no
};

class InstallAnswerDisplay : public pc::Display {
public:
    explicit InstallAnswerDisplay(InstallAnswers answers) : answers_(std::move(answers)) {}

    void present(const uint8_t* cells, int columns, int rows, int cursor_row, int cursor_column) override;
    // The answer to the window on the screen. A window no answer covers ends
    // the run (pc::exit_program) with status 4 and the window's text.
    std::optional<uint16_t> wait_key() override;

    // Lines for stderr at the end ("the drivers are already in C:\QBMEM ...").
    const std::vector<std::string>& notes() const { return notes_; }

private:
    bool shows(std::string_view text) const;
    int row_of(std::string_view text) const;
    std::string window_text(int left, int top, int right, int bottom) const;
    uint8_t attribute_at(int column, int row) const;
    uint16_t menu_key(int target);
    enum class Field { none, path, backup };
    void type_into_field(Field field, std::size_t default_length, const std::string& text);
    std::string typed_value() const;
    [[noreturn]] void uncovered(const std::string& text) const;

    InstallAnswers answers_;
    std::vector<uint8_t> cells_;
    int columns_ = 80;
    int rows_ = 25;
    std::deque<uint16_t> pending_; // the rest of a field's typing
    bool installed_ = false;       // the installation was chosen once: the menu's next answer is Exit
    std::vector<std::string> notes_;
    Field typed_ = Field::none; // the field typed into last
};

} // namespace host
