#include "pc/terminal_display.hpp"
#include "pc/cp437.hpp"
#include "pc/screen_diff.hpp"
#include "pc/terminal_capabilities.hpp"
#include "pc/terminal_colours.hpp"
#include "pc/terminal_keys.hpp"
#include "pc/terminal_restore.hpp"
#include "pc/key_words.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <curses.h>

namespace pc {
namespace {

// A lone Esc is told from the start of a key's sequence by this pause (ms).
constexpr int escape_delay_ms = 25;

std::string terminfo_string(const char* capability)
{
    const char* value = tigetstr(capability);
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
    return value;
}

// What common terminals send for the PC's keys. TERM does not always name
// the terminal in front of the person (TERM=linux in an xterm, a multiplexer
// in between), so these are known besides what the terminal's entry says.
void define_common_key_sequences()
{
    static const struct {
        const char* sequence;
        int key;
    } common[] = {
        {"\033OA", KEY_UP},     {"\033OB", KEY_DOWN},    {"\033OC", KEY_RIGHT},  {"\033OD", KEY_LEFT},
        {"\033[A", KEY_UP},     {"\033[B", KEY_DOWN},    {"\033[C", KEY_RIGHT},  {"\033[D", KEY_LEFT},
        {"\033OH", KEY_HOME},   {"\033OF", KEY_END},     {"\033[H", KEY_HOME},   {"\033[F", KEY_END},
        {"\033[1~", KEY_HOME},  {"\033[4~", KEY_END},    {"\033[7~", KEY_HOME},  {"\033[8~", KEY_END},
        {"\033[2~", KEY_IC},    {"\033[3~", KEY_DC},     {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE},
        {"\033OP", KEY_F(1)},   {"\033OQ", KEY_F(2)},    {"\033OR", KEY_F(3)},   {"\033OS", KEY_F(4)},
        {"\033[11~", KEY_F(1)}, {"\033[12~", KEY_F(2)},  {"\033[13~", KEY_F(3)}, {"\033[14~", KEY_F(4)},
        {"\033[[A", KEY_F(1)},  {"\033[[B", KEY_F(2)},   {"\033[[C", KEY_F(3)},  {"\033[[D", KEY_F(4)},
        {"\033[[E", KEY_F(5)},  {"\033[15~", KEY_F(5)},  {"\033[17~", KEY_F(6)}, {"\033[18~", KEY_F(7)},
        {"\033[19~", KEY_F(8)}, {"\033[20~", KEY_F(9)},  {"\033[21~", KEY_F(10)}, {"\033[23~", KEY_F(11)},
        {"\033[24~", KEY_F(12)}, {"\033[Z", KEY_BTAB},
    };
    for (const auto& entry : common) {
        // 0: unknown so far; a code or -1 (a prefix of another key) leave the terminal's own meaning.
        if (key_defined(entry.sequence) == 0) define_key(entry.sequence, entry.key);
    }
}

// The keypad in application mode (turned on with the cursor keys) sends ESC O and a letter; each
// gets a key code of its own so that it gives the keypad's key word, even where the terminal's
// entry names some of them as the keypad's corners (ka1, kc3, ...) or as its Enter.
void define_application_keypad()
{
    for (std::size_t index = 0; index < application_keypad.size(); ++index) {
        const char* sequence = application_keypad[index].sequence;
        if (key_defined(sequence) > 0) define_key(sequence, 0); // the entry's own meaning goes first
        define_key(sequence, application_keypad_code(index));
    }
}

// Ctrl+S and Ctrl+Q are keys for the program, not flow control, while it has the terminal; curses'
// own saved modes give IXON back when it leaves (endwin) and take it away again on the way back.
void stop_flow_control()
{
    termios modes{};
    if (tcgetattr(STDOUT_FILENO, &modes) != 0) return;
    modes.c_iflag &= static_cast<tcflag_t>(~IXON);
    tcsetattr(STDOUT_FILENO, TCSADRAIN, &modes);
    def_prog_mode();
}

} // namespace

struct TerminalDisplay::Curses : CellSink {
    SCREEN* screen = nullptr;
    bool active = false;
    bool colour = false;
    ColourMode mode = ColourMode::bold_eight;
    std::map<std::pair<int, int>, short> pairs;
    short next_pair = 1;
    std::array<bool, 256> unicode_glyph{}; // the locale can show the byte's Unicode glyph

    ScreenDiff diff;
    std::vector<uint8_t> frame;
    int columns = 0;
    int rows = 0;
    int cursor_row = 0;
    int cursor_column = 0;
    bool too_small = false;
    int cursor_shown = -1; // unknown at first
    bool cursor_hidden = false;
    std::array<int, 2> refreshed_cursor = {-2, -2}; // row and column at the last refresh; -1 hidden

    short pair_for(int foreground, int background)
    {
        const auto key = std::make_pair(foreground, background);
        if (auto found = pairs.find(key); found != pairs.end()) return found->second;
        // Pairs are made as colours are first met. 16 x 8 combinations fit every table but that of an
        // 8-colour terminal: 64 pairs, pair 0 fixed, for 64 combinations; the last one met shares pair 1.
        if (next_pair >= COLOR_PAIRS || next_pair > 255) return 1;
        init_pair(next_pair, static_cast<short>(foreground), static_cast<short>(background));
        pairs.emplace(key, next_pair);
        return next_pair++;
    }

    void put_cell(int row, int column, uint8_t character, uint8_t attribute) override
    {
        attr_t attrs = A_NORMAL;
        short pair = 0;
        if (colour) {
            const CellColours colours = colours_for_attribute(attribute, mode);
            if (colours.bold) attrs |= A_BOLD;
            if (colours.blink) attrs |= A_BLINK;
            pair = pair_for(colours.foreground, colours.background);
        } else {
            const MonochromeCell mono = monochrome_cell(attribute);
            if (mono.bold) attrs |= A_BOLD;
            if (mono.blink) attrs |= A_BLINK;
            if (mono.reverse) attrs |= A_REVERSE;
            if (mono.blank) {
                mvaddch(row, column, ' ' | attrs);
                return;
            }
        }
        if (unicode_glyph[character]) {
            const std::array<wchar_t, 2> text = {static_cast<wchar_t>(cp437_to_unicode(character)), L'\0'};
            cchar_t cell;
            setcchar(&cell, text.data(), attrs, pair, nullptr);
            mvadd_wch(row, column, &cell);
            return;
        }
        const NarrowGlyph glyph = cp437_to_narrow(character);
        const chtype ch = glyph.kind == NarrowGlyph::Kind::line_drawing
                              ? NCURSES_ACS(static_cast<unsigned char>(glyph.ch))
                              : static_cast<chtype>(static_cast<unsigned char>(glyph.ch));
        mvaddch(row, column, ch | attrs | static_cast<chtype>(COLOR_PAIR(pair)));
    }

    // Whether the cursor is now hidden; a terminal that cannot hide it (vt100) keeps it shown.
    bool show_cursor(bool shown)
    {
        if (cursor_shown != static_cast<int>(shown)) {
            cursor_hidden = curs_set(shown ? 1 : 0) != ERR && !shown;
            cursor_shown = shown;
        }
        return cursor_hidden;
    }

    // Where the cursor goes: where the program put it, or, when it is parked below the screen and
    // the terminal cannot hide it, the bottom right corner, out of the way of what is read.
    void place_cursor(bool on_screen)
    {
        const bool hidden = show_cursor(on_screen);
        // Curses need not move a hidden cursor after an update; that saves a move on each.
        leaveok(stdscr, hidden ? TRUE : FALSE);
        if (on_screen) move(cursor_row, cursor_column);
        else if (!hidden) move(rows - 1, columns - 1);
    }

    void paint()
    {
        if (!active || frame.empty()) return;
        if (LINES < rows || COLS < columns) {
            too_small = true;
            diff.invalidate();
            erase();
            const std::string notice = "Please make this terminal at least " + std::to_string(columns) + " x " +
                                       std::to_string(rows) + " (it is " + std::to_string(COLS) + " x " +
                                       std::to_string(LINES) + ").";
            attrset(A_NORMAL);
            mvaddnstr(0, 0, notice.c_str(), COLS);
            show_cursor(false);
            refresh();
            return;
        }
        if (too_small) {
            too_small = false;
            clear();
        }
        const int written = diff.update(frame.data(), columns, rows, *this);
        const bool on_screen = cursor_row >= 0 && cursor_row < rows && cursor_column >= 0 && cursor_column < columns;
        // Each wait of an animation presents; most find nothing new, and curses need not be asked.
        const std::array<int, 2> cursor = {on_screen ? cursor_row : -1, on_screen ? cursor_column : -1};
        if (written == 0 && cursor == refreshed_cursor) return;
        refreshed_cursor = cursor;
        place_cursor(on_screen);
        refresh();
    }

    void repaint_all()
    {
        clear();
        diff.invalidate();
        refreshed_cursor = {-2, -2};
        paint();
    }

    // The size may have changed while someone else had the terminal.
    void follow_terminal_size()
    {
        winsize size{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
            (size.ws_row != LINES || size.ws_col != COLS)) {
            resizeterm(size.ws_row, size.ws_col);
        }
    }

    void leave()
    {
        if (!active) return;
        endwin();
        delscreen(screen);
        screen = nullptr;
        active = false;
        disarm_terminal_restore();
    }
};

TerminalDisplay::TerminalDisplay(bool terminal_palette) : curses_(std::make_unique<Curses>())
{
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) throw std::runtime_error("standard input and output must be a terminal");
    termios modes{};
    if (tcgetattr(STDOUT_FILENO, &modes) != 0) throw std::runtime_error("cannot read the terminal's modes");

    const TerminalFitness fitness = terminal_fitness(STDOUT_FILENO);
    if (fitness != TerminalFitness::usable) {
        const char* term = std::getenv("TERM");
        const char* why = fitness == TerminalFitness::cannot_place_cursor ? "it cannot move the cursor" : "no terminfo entry";
        throw std::runtime_error(std::string("cannot use the terminal type \"") + (term ? term : "") + "\": " + why);
    }

    Curses& c = *curses_;
    c.screen = newterm(nullptr, stdout, stdin);
    if (c.screen == nullptr) {
        const char* term = std::getenv("TERM");
        throw std::runtime_error(std::string("cannot use the terminal type \"") + (term ? term : "") + "\"");
    }
    set_term(c.screen);
    c.active = true;
    // What endwin would send, kept for a signal handler that cannot call curses.
    arm_terminal_restore(STDOUT_FILENO, modes,
                         terminfo_string("sgr0") + terminfo_string("rmacs") + terminfo_string("cnorm") +
                             terminfo_string("rmkx") + terminfo_string("rmcup"));

    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    stop_flow_control();
    define_common_key_sequences();
    define_application_keypad();
    intrflush(stdscr, FALSE);
    set_escdelay(escape_delay_ms);
    if (has_colors()) {
        start_color();
        // Pair 0 is then the terminal's own colours, so that the reset curses ends each update with
        // is the terminal's default and not a further foreground and background.
        use_default_colors();
        c.colour = true;
        c.mode = choose_colour_mode(COLORS, terminal_palette);
    }
    for (int byte = 0x80; byte < 0x100; ++byte) {
        c.unicode_glyph[byte] = wcwidth(static_cast<wchar_t>(cp437_to_unicode(static_cast<uint8_t>(byte)))) == 1;
    }
    for (int byte = 1; byte < 0x20; ++byte) {
        c.unicode_glyph[byte] = wcwidth(static_cast<wchar_t>(cp437_to_unicode(static_cast<uint8_t>(byte)))) == 1;
    }
    c.unicode_glyph[0x7F] = wcwidth(static_cast<wchar_t>(cp437_to_unicode(0x7F))) == 1;
}

TerminalDisplay::~TerminalDisplay() { shutdown(); }

void TerminalDisplay::present(const uint8_t* cells, int columns, int rows, int cursor_row, int cursor_column)
{
    Curses& c = *curses_;
    const std::size_t bytes =
        std::min<std::size_t>(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows) * 2, SEGMENT_BYTES);
    c.frame.assign(cells, cells + bytes);
    c.columns = columns;
    c.rows = static_cast<int>(bytes / 2 / static_cast<std::size_t>(std::max(columns, 1)));
    c.cursor_row = cursor_row;
    c.cursor_column = cursor_column;
    c.paint();
}

std::optional<uint16_t> TerminalDisplay::wait_key()
{
    Curses& c = *curses_;
    if (!c.active) return std::nullopt;
    int failures = 0;
    for (;;) {
        wint_t ch = 0;
        const int got = get_wch(&ch);
        if (got == ERR) {
            if (errno == EINTR) continue;
            // Blocking input fails only when the terminal is gone.
            if (++failures > 3) exit_program(1, "the terminal's input was closed");
            continue;
        }
        failures = 0;
        if (got == KEY_CODE_YES && ch == KEY_RESIZE) {
            c.repaint_all();
            continue;
        }
        if (c.too_small) continue; // keys are not taken while the screen cannot be seen
        if (got == OK && ch == 0x1B) {
            // Terminals send Alt+letter as Esc and the letter at once.
            nodelay(stdscr, TRUE);
            wint_t next = 0;
            const int followed = get_wch(&next);
            nodelay(stdscr, FALSE);
            if (followed == OK) {
                if (auto alt = alt_key_word_from_terminal(next)) return alt;
                unget_wch(static_cast<wchar_t>(next));
            } else if (followed == KEY_CODE_YES) {
                ungetch(static_cast<int>(next));
            }
            return keys::ESC;
        }
        if (auto word = key_word_from_terminal(got == KEY_CODE_YES, ch)) return word;
    }
}

void TerminalDisplay::bell()
{
    if (curses_->active) beep();
}

void TerminalDisplay::suspend()
{
    Curses& c = *curses_;
    if (!c.active) return;
    endwin();
    std::fflush(stdout);
}

void TerminalDisplay::resume()
{
    Curses& c = *curses_;
    if (!c.active) return;
    refresh(); // back into curses' modes and the alternate screen
    c.follow_terminal_size();
    c.repaint_all();
}

void TerminalDisplay::shutdown() { curses_->leave(); }

} // namespace pc
