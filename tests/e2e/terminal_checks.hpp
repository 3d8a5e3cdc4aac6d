// What every way out of qb734 must leave: the terminal as it was.
#pragma once
#include "qb734_session.hpp"

#include <gtest/gtest.h>

namespace e2e {

// alternate_screen: the terminal has one, so the shell's own lines come back.
inline void expect_terminal_given_back(const Qb734Session& session, bool alternate_screen)
{
    EXPECT_EQ(session.modes_after(), session.modes_before()) << "terminal modes";
    EXPECT_EQ(session.pane_format("#{alternate_on} #{cursor_flag}"), "0 1") << "alternate screen off, cursor shown";
    // The shell's lines around the run are back (the shell may add a word on how the program died).
    const PaneScreen pane = session.capture();
    if (alternate_screen) {
        EXPECT_EQ(pane.text(0, 0, 19), "shell output before");
    }
    bool after = false;
    for (int row = 0; row < pane.rows(); ++row) after = after || pane.text(0, row, 18) == "shell output after";
    EXPECT_TRUE(after);
}

} // namespace e2e
