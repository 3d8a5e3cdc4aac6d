// qb734 in a real terminal (tmux at 80 x 25): what a person sees, cell by
// cell and colour by colour, under each kind of terminal, and the terminal
// given back as it was on every way out.
#include "expected_screen.hpp"
#include "qb734_session.hpp"
#include "terminal_checks.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sys/types.h>

namespace {

using e2e::Colour;
using e2e::expect_terminal_given_back;
using e2e::Qb734Session;
using e2e::Rendering;
using e2e::SessionOptions;
using pc::ColourMode;
using namespace std::chrono_literals;

#define REQUIRE_TMUX()                                                                                                 \
    if (!e2e::tmux_available()) GTEST_SKIP() << "tmux is not installed"

std::string cursor_of(const e2e::DumpedScreen& dump)
{
    const bool shown = dump.cursor_row < dump.rows && dump.cursor_column < dump.columns;
    return shown ? "1 " + std::to_string(dump.cursor_column) + "," + std::to_string(dump.cursor_row) : "0";
}

std::string cursor_of(const Qb734Session& session)
{
    const std::string cursor = session.pane_format("#{cursor_flag} #{cursor_x},#{cursor_y}");
    return cursor.starts_with("0") ? "0" : cursor;
}

// Waits until the pane shows the screen, and the cursor, that a headless run
// of key_script ends on.
// cursor_instead: where the terminal shows a cursor that the dump has parked below the screen.
::testing::AssertionResult shows_screen_of(const Qb734Session& session, const std::string& key_script,
                                           Rendering rendering, const char* cursor_instead = nullptr)
{
    const e2e::DumpedScreen expected = e2e::headless_screen(key_script, session.disk_setup());
    const std::string cursor = cursor_instead && cursor_of(expected) == "0" ? cursor_instead : cursor_of(expected);
    if (session.wait_for([&](const e2e::PaneScreen& pane) {
            return e2e::differences(pane, expected, rendering).empty() && cursor_of(session) == cursor;
        })) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "after keys \"" << key_script << "\" the terminal shows\n"
                                         << e2e::differences(session.capture(), expected, rendering) << "cursor "
                                         << cursor_of(session) << ", expected " << cursor;
}

// A key as the script names it and as the terminal sends it: by its terminfo
// capability, by tmux's name for it, or as text.
struct Key {
    const char* script;
    const char* capability = nullptr;
    const char* tmux_name = nullptr;
    const char* text = nullptr;
};
const Key down{"Down", "kcud1"}, up{"Up", "kcuu1"}, left{"Left", "kcub1"}, f1{"F1", "kf1"};
const Key backspace{"Backspace", "kbs"}, del{"Delete", "kdch1"};
const Key esc{"Esc", nullptr, "Escape"}, enter{"Enter", nullptr, "Enter"}, letter_x{"x", nullptr, nullptr, "x"};

void press(Qb734Session& session, const Key& key)
{
    if (key.capability) session.send_terminal_key(key.capability);
    if (key.tmux_name) session.send_keys({key.tmux_name});
    if (key.text) session.send_text(key.text);
}

void expect_cell(const e2e::PaneScreen& pane, int column, int row, const char* glyph, Colour fg, Colour bg,
                 bool bold = false)
{
    const e2e::Cell& cell = pane.at(column, row);
    SCOPED_TRACE("cell (" + std::to_string(column) + "," + std::to_string(row) + ") is " + e2e::describe(cell));
    EXPECT_EQ(cell.glyph, glyph);
    EXPECT_EQ(cell.foreground, fg);
    EXPECT_EQ(cell.background, bg);
    EXPECT_EQ(cell.bold, bold);
}

struct TerminalCase {
    const char* name;
    SessionOptions options;
    Rendering rendering;
    bool alternate_screen;
    friend void PrintTo(const TerminalCase& t, std::ostream* out) { *out << t.name; }
};

const TerminalCase terminals[] = {
    {"xterm_256color", {"xterm-256color", "C.UTF-8", {}}, {ColourMode::vga_256, false}, true},
    {"tmux_256color", {"tmux-256color", "C.UTF-8", {}}, {ColourMode::vga_256, false}, true},
    {"screen_256color", {"screen-256color", "C.UTF-8", {}}, {ColourMode::vga_256, false}, true},
    {"xterm_8_colours", {"xterm", "C.UTF-8", {}}, {ColourMode::bold_eight, false}, true},
    {"linux_console", {"linux", "C.UTF-8", {}}, {ColourMode::bold_eight, false}, false},
    {"locale_not_utf8", {"xterm-256color", "C", {}}, {ColourMode::vga_256, true}, true},
    {"terminal_palette", {"xterm-256color", "C.UTF-8", {"--palette", "terminal"}}, {ColourMode::terminal_sixteen, false}, true},
};

class EachTerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(EachTerminal, MenuHelpArrowsAndExit)
{
    REQUIRE_TMUX();
    const TerminalCase& t = GetParam();
    Qb734Session session(t.options);

    // Each key changes the screen or the cursor, so a match means it has been taken: the menu, its help,
    // then the path field of the installation and its editing keys, and Esc back to the menu.
    const Key keys[] = {down, up, up, down, f1, esc, down, enter, backspace, left, del, letter_x, esc};
    std::string script;
    ASSERT_TRUE(shows_screen_of(session, script, t.rendering));
    std::string before = e2e::headless_dump_text(script);
    for (const Key& key : keys) {
        press(session, key);
        script += std::string(script.empty() ? "" : " ") + key.script;
        const std::string after = e2e::headless_dump_text(script);
        ASSERT_NE(after, before) << "the test needs a key that shows: " << script;
        before = after;
        ASSERT_TRUE(shows_screen_of(session, script, t.rendering));
    }

    press(session, down);
    press(session, enter);
    EXPECT_EQ(session.wait_for_exit(), 0);
    expect_terminal_given_back(session, t.alternate_screen);
}

INSTANTIATE_TEST_SUITE_P(Terminals, EachTerminal, ::testing::ValuesIn(terminals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalRendering, VgaPaletteOnA256ColourTerminal)
{
    REQUIRE_TMUX();
    Qb734Session session;
    ASSERT_TRUE(shows_screen_of(session, "", {ColourMode::vga_256, false}));
    const e2e::PaneScreen menu = session.capture();
    const Colour black = Colour::index(16), grey = Colour::index(248), white = Colour::index(231);
    const Colour cyan = Colour::index(37), blue = Colour::index(19);
    expect_cell(menu, 0, 0, "░", black, black);    // the background: B0h in 00h
    expect_cell(menu, 24, 1, "╔", white, cyan);    // the banner
    expect_cell(menu, 15, 12, "┌", white, cyan);   // MAIN MENU, 3Fh
    expect_cell(menu, 17, 14, "M", black, grey);   // the bar, 70h
    expect_cell(menu, 64, 13, "░", grey, black);   // the shadow, 07h
    press(session, f1);
    ASSERT_TRUE(shows_screen_of(session, "F1", {ColourMode::vga_256, false}));
    expect_cell(session.capture(), 5, 4, "╔", white, blue); // help, 1Fh
}

TEST(TerminalRendering, BrightAsBoldOnAnEightColourTerminal)
{
    REQUIRE_TMUX();
    Qb734Session session({"xterm", "C.UTF-8", {}});
    const Rendering eight = {ColourMode::bold_eight, false};
    ASSERT_TRUE(shows_screen_of(session, "", eight));
    const e2e::PaneScreen menu = session.capture();
    const Colour black = Colour::index(0), white = Colour::index(7), cyan = Colour::index(6), blue = Colour::index(4);
    expect_cell(menu, 15, 12, "┌", white, cyan, true); // 3Fh: bright white is bold white
    expect_cell(menu, 17, 14, "M", black, white);      // 70h
    expect_cell(menu, 64, 13, "░", white, black);      // 07h
    press(session, f1);
    ASSERT_TRUE(shows_screen_of(session, "F1", eight));
    expect_cell(session.capture(), 5, 4, "╔", white, blue, true); // 1Fh
}

TEST(TerminalRendering, LineDrawingSetWithoutUtf8)
{
    REQUIRE_TMUX();
    Qb734Session session({"xterm-256color", "C", {}});
    ASSERT_TRUE(shows_screen_of(session, "", {ColourMode::vga_256, true}));
    const e2e::PaneScreen menu = session.capture();
    EXPECT_EQ(menu.text(24, 1, 3), "┌──") << "double lines in the single line set";
    EXPECT_EQ(menu.text(15, 12, 3), "┌──");
    EXPECT_EQ(menu.text(0, 0, 3), "...") << "shades as ASCII";
}

TEST(TerminalRendering, WithoutColoursTheBackgroundIsBlankAndTheShadowShows)
{
    REQUIRE_TMUX();
    Qb734Session session({"vt100", "C.UTF-8", {}});
    const Rendering mono = {ColourMode::bold_eight, false, true};
    // vt100 cannot hide the cursor: it waits in the bottom right corner.
    const char* corner = "1 79,24";
    ASSERT_TRUE(shows_screen_of(session, "", mono, corner));
    const e2e::PaneScreen menu = session.capture();
    const struct {
        int column, row;
        const char* glyph;
        bool reverse;
        const char* what;
    } cells[] = {
        {0, 0, " ", false, "the background, B0h in 00h"},
        {64, 13, "░", false, "the shadow, B0h in 07h"},
        {17, 14, "M", true, "the bar, 70h"},
        {15, 12, "┌", true, "MAIN MENU's frame, 3Fh"},
    };
    for (const auto& c : cells) {
        EXPECT_EQ(menu.at(c.column, c.row).glyph, c.glyph) << c.what;
        EXPECT_EQ(menu.at(c.column, c.row).reverse, c.reverse) << c.what;
    }
    press(session, down);
    ASSERT_TRUE(shows_screen_of(session, "Down", mono, corner));
    press(session, f1);
    ASSERT_TRUE(shows_screen_of(session, "Down F1", mono, corner));
    session.send_keys({"Escape"});
    ASSERT_TRUE(shows_screen_of(session, "Down F1 Esc", mono, corner));
    session.send_keys({"Down", "Enter"});
    EXPECT_EQ(session.wait_for_exit(), 0);
    expect_terminal_given_back(session, false);
}

TEST(TerminalCursor, ParkedOnTheMenuAfterAnInstallation)
{
    REQUIRE_TMUX();
    Qb734Session session(e2e::on_the_sample());
    ASSERT_TRUE(shows_screen_of(session, "", {}));
    ASSERT_TRUE(e2e::install_to_default(session));
    ASSERT_TRUE(shows_screen_of(session, "Down Enter Enter Space", {}));
    EXPECT_EQ(cursor_of(session), "0") << "the cursor is hidden on the menu";
}

// Keys as a PC has them, each sent as the terminal sends it and compared with the screen that the
// key words of a PC give.
struct KeysCase {
    const char* name;
    std::vector<std::string> tmux_keys;
    const char* script;
    friend void PrintTo(const KeysCase& c, std::ostream* out) { *out << c.name; }
};

class TerminalKeys : public ::testing::TestWithParam<KeysCase> {};

TEST_P(TerminalKeys, GiveThePcsKeyWords)
{
    REQUIRE_TMUX();
    const KeysCase& c = GetParam();
    Qb734Session session;
    ASSERT_TRUE(shows_screen_of(session, "", {}));
    session.send_keys(c.tmux_keys);
    EXPECT_TRUE(shows_screen_of(session, c.script, {}));
    // Ctrl+C is still the way out.
    session.send_keys({"C-c"});
    EXPECT_EQ(session.wait_for_exit(), 128 + SIGINT);
    expect_terminal_given_back(session, true);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalKeys,
    ::testing::Values(
        // Ctrl+J (240Ah) chooses nothing; Enter would have started the module.
        KeysCase{"ctrl_j_is_not_enter", {"C-j", "Down"}, "Ctrl+J Down"},
        // No flow control: after Ctrl+S the screen still follows the keys, without a Ctrl+Q.
        KeysCase{"ctrl_s_does_not_freeze", {"C-s", "Down"}, "0x1F13 Down"},
        // Keypad 2 and 8 with Num Lock on carry the scan codes of Down and Up, which the menu follows.
        KeysCase{"keypad_2_and_8", {"KP2", "KP2", "KP8"}, "0x5032 0x5032 0x4838"},
        KeysCase{"keypad_enter_and_digits", {"KP2", "KPEnter", "BSpace", "KP5", "KP."}, "0x5032 Enter Backspace 0x4C35 0x532E"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    const char* term;
    const char* message;
    friend void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }
};

class RefusedTerminal : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTerminal, EndsAtOnceWithStatusTwo)
{
    REQUIRE_TMUX();
    const RefusedCase& c = GetParam();
    Qb734Session session({c.term, "C.UTF-8", {}});
    EXPECT_EQ(session.wait_for_exit(), 2);
    const e2e::PaneScreen pane = session.capture();
    bool told = false;
    for (int row = 0; row < pane.rows(); ++row) told = told || pane.row_text(row).find(c.message) != std::string::npos;
    EXPECT_TRUE(told) << pane.row_text(1);
    EXPECT_EQ(session.modes_after(), session.modes_before());
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, RefusedTerminal,
    ::testing::Values(RefusedCase{"dumb", "dumb", "\"dumb\": it cannot move the cursor"},
                      RefusedCase{"unknown", "no-such-terminal", "\"no-such-terminal\": no terminfo entry"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalInput, LoneEscArrivesPromptly)
{
    REQUIRE_TMUX();
    Qb734Session session;
    press(session, f1);
    ASSERT_TRUE(shows_screen_of(session, "F1", {}));
    const e2e::DumpedScreen menu = e2e::headless_screen("F1 Esc");
    const auto start = std::chrono::steady_clock::now();
    session.send_keys({"Escape"});
    ASSERT_TRUE(session.wait_for([&](const e2e::PaneScreen& pane) { return e2e::differences(pane, menu, {}).empty(); }));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // A figure, not a verdict: curses on its own would wait a whole second,
    // and tmux and the captures add a little to the display's 25 ms.
    std::cout << "a lone Esc reached the program in " << elapsed.count() << " ms\n";
    RecordProperty("esc_ms", static_cast<int>(elapsed.count()));
}

TEST(TerminalResize, NoticeWhileTooSmallThenRepaint)
{
    REQUIRE_TMUX();
    Qb734Session session;
    ASSERT_TRUE(shows_screen_of(session, "", {}));
    session.resize(70, 20);
    EXPECT_TRUE(session.wait_for([](const e2e::PaneScreen& pane) {
        return pane.row_text(0).find("at least 80 x 25") != std::string::npos;
    })) << session.capture().row_text(0);
    session.resize(80, 25);
    EXPECT_TRUE(shows_screen_of(session, "", {}));
}

TEST(TerminalChild, TheModuleGetsTheTerminalAsItWasThenEverythingIsRepainted)
{
    REQUIRE_TMUX();
    SessionOptions options;
    // A stand-in for the configuration module: notes the terminal's modes and waits for a line.
    options.disk_setup = [](const std::filesystem::path& disk) {
        std::ofstream(disk / "qb734.ovl") << "#!/bin/sh\n"
                                            "stty -g > ../module.modes\n"
                                            "echo module running\n"
                                            "read answer\n";
        std::filesystem::permissions(disk / "qb734.ovl", std::filesystem::perms::owner_all);
    };
    Qb734Session session(options);
    ASSERT_TRUE(shows_screen_of(session, "", {}));
    press(session, enter);
    // On the shell's own screen, below what the shell wrote before qb734 started.
    ASSERT_TRUE(session.wait_for([](const e2e::PaneScreen& pane) {
        return pane.text(0, 0, 19) == "shell output before" && pane.text(0, 1, 14) == "module running";
    })) << session.capture().row_text(0) << "\n" << session.capture().row_text(1);
    EXPECT_EQ(session.pane_format("#{alternate_on} #{cursor_flag}"), "0 1");
    EXPECT_EQ(scratch::read_file(session.folder() / "module.modes"), session.modes_before());

    session.send_text("ok");
    press(session, enter);
    EXPECT_TRUE(shows_screen_of(session, "Enter", {})) << "back from the module, the whole screen is repainted";
}

struct SignalCase {
    const char* name;
    int signal_number;
    bool typed; // Ctrl+C at the keyboard rather than kill
    friend void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }
};

class TerminalOnSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TerminalOnSignal, IsGivenBackAndTheSignalEndsTheProgram)
{
    REQUIRE_TMUX();
    const SignalCase& c = GetParam();
    Qb734Session session;
    ASSERT_TRUE(shows_screen_of(session, "", {}));
    if (c.typed) {
        session.send_keys({"C-c"});
    } else {
        const auto pid = session.qb734_pid();
        ASSERT_TRUE(pid);
        kill(static_cast<pid_t>(*pid), c.signal_number);
    }
    EXPECT_EQ(session.wait_for_exit(), 128 + c.signal_number);
    expect_terminal_given_back(session, true);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalOnSignal,
                         ::testing::Values(SignalCase{"ctrl_c", SIGINT, true}, SignalCase{"term", SIGTERM, false},
                                           SignalCase{"hangup", SIGHUP, false}, SignalCase{"crash", SIGSEGV, false},
                                           SignalCase{"abort", SIGABRT, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
