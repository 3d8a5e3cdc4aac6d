// The stand-in configuration-and-testing module of the sample utility disk:
// one window that says what it is, closed by any key. A real utility disk
// holds the board's own module in its place.
#include "pc/machine.hpp"
#include "pc/terminal_display.hpp"
#include "pc/terminal_restore.hpp"
#include "screen/text_screen.hpp"
#include "screen/utility_screens.hpp"

#include <clocale>
#include <cstdio>
#include <exception>
#include <unistd.h>

namespace {

const char* const module_lines[] = {
    "QB-734 Configuration and Memory Test Module",
    "This is the stand-in module of the sample utility disk.",
    "On a real utility disk the board's own configuration",
    "and memory-test module takes its place.",
    " ",
    "Press any key to return to the utility program.",
    "",
};

} // namespace

int main()
{
    std::setlocale(LC_ALL, "");
    pc::reset();
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::puts("QB-734 stand-in configuration module: no terminal, nothing to show.");
        return 0;
    }
    try {
        pc::set_display(std::make_unique<pc::TerminalDisplay>());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qb734 module: %s\n", e.what());
        return 0;
    }
    pc::install_terminal_restore_on_signals();
    pc::set_counter_source(pc::monotonic_counter_source());
    screen_init();
    hide_cursor();
    fill_cells_rect(0, 0, static_cast<uint16_t>(screen_columns - 1), static_cast<uint16_t>(screen_rows - 1),
                    background_attribute | 0x00B0);
    try {
        open_text_box(-1, -1, module_lines, scheme_of(SCHEME_DIALOG), frame_styles[FRAME_DOUBLE], " MODULE ");
    } catch (const pc::ProgramExit&) {
        // The terminal closed under us: nothing more to show.
    }
    pc::display()->shutdown();
    return 0;
}
