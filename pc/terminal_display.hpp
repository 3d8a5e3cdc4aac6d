// The display of a person at a terminal: video memory shown through curses.
#pragma once
#include "pc/machine.hpp"

#include <memory>

namespace pc {

class TerminalDisplay : public Display {
public:
    // Takes over the terminal on stdin/stdout (alternate screen, keypad,
    // no echo). terminal_palette keeps the terminal's own 16 colours even
    // where 256 are there. Throws std::runtime_error when the terminal cannot
    // be used (not a terminal, unknown TERM).
    explicit TerminalDisplay(bool terminal_palette = false);
    ~TerminalDisplay() override;
    TerminalDisplay(const TerminalDisplay&) = delete;
    TerminalDisplay& operator=(const TerminalDisplay&) = delete;

    void present(const uint8_t* cells, int columns, int rows, int cursor_row, int cursor_column) override;
    std::optional<uint16_t> wait_key() override;
    void bell() override;
    void suspend() override;
    void resume() override;
    void shutdown() override;

private:
    struct Curses;
    std::unique_ptr<Curses> curses_;
};

} // namespace pc
