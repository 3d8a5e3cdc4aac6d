/*
 * Plays the person at the keyboard: each wait for a key searches the last presented screen for the
 * text of a known window and returns the key that answers it. Answers longer than one key go
 * through the queue pending_, which is used up before the screen is looked at again. A failure
 * window or one with no match is noted in the journal and ends the run. A screen must have been
 * presented before the first wait, since cells_ starts empty.
 */
#include "host/install_answers.hpp"

#include "dos/names/ascii.hpp"
#include "dos/services/command_journal.hpp"
#include "pc/key_words.hpp"

#include <algorithm>
#include <string_view>

namespace host {
namespace {

constexpr std::string_view DEFAULT_DIRECTORY = "c:\\qbmem";
constexpr std::string_view DEFAULT_BACKUP = "c:\\config.bak";

// Where the main menu's items stand on its rows.
constexpr std::string_view MENU_ITEMS[3] = {" Memory Configuration & Testing", " Install EMS Driver", " Exit"};
constexpr int INSTALL_ITEM = 2;
constexpr int EXIT_ITEM = 3;

// A character that has no key of its own becomes Enter.
uint16_t character(char ch) { return pc::keys::for_character(ch).value_or(pc::keys::ENTER); }

} // namespace

void InstallAnswerDisplay::present(const uint8_t* cells, int columns, int rows, int, int)
{
    columns_ = columns;
    rows_ = rows;
    // Two bytes a cell, the character and then its attribute; the copy lets later searches do
    // without the caller's buffer.
    cells_.assign(cells, cells + static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows) * 2);
}

// Gives the topmost row that holds the text, or -1. Each row is searched by itself, so a text that
// runs on to the next row is not found.
int InstallAnswerDisplay::row_of(std::string_view text) const
{
    for (int row = 0; row < rows_; ++row) {
        std::string line;
        for (int column = 0; column < columns_; ++column)
            line += static_cast<char>(cells_[static_cast<std::size_t>((row * columns_ + column) * 2)]);
        if (line.find(text) != std::string::npos) return row;
    }
    return -1;
}

bool InstallAnswerDisplay::shows(std::string_view text) const { return row_of(text) >= 0; }

// There is no range check: the row must be a real one, which menu_key makes sure of by refusing -1
// first.
uint8_t InstallAnswerDisplay::attribute_at(int column, int row) const
{
    return cells_[static_cast<std::size_t>((row * columns_ + column) * 2 + 1)];
}

// The text inside a window's frame, its lines joined by single spaces.
std::string InstallAnswerDisplay::window_text(int left, int top, int right, int bottom) const
{
    std::string out;
    // The four edges are the frame itself and stay out. A bottom of -1, from a row_of that found
    // nothing, gives an empty text.
    for (int row = top + 1; row < bottom && row < rows_; ++row) {
        std::string line;
        for (int column = left + 1; column < right && column < columns_; ++column)
            line += static_cast<char>(cells_[static_cast<std::size_t>((row * columns_ + column) * 2)]);
        const std::size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        line = line.substr(first, line.find_last_not_of(' ') - first + 1);
        std::string squeezed;
        for (char ch : line) {
            if (static_cast<unsigned char>(ch) >= 0x80) ch = ' '; // the frame's lines and corners
            // A space is kept only after another character, so runs shrink to one and leading ones
            // vanish.
            if (ch != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed += ch;
        }
        while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
        if (squeezed.empty()) continue;
        out += (out.empty() ? "" : " ") + squeezed;
    }
    return out;
}

// The run ends here, not by a signal: an installation under way stopped at this window.
void InstallAnswerDisplay::uncovered(const std::string& text) const
{
    // The journal comes first because exit_program does not come back.
    dos::journal_installation_ended(dos::JournalEntry::failed, text);
    pc::exit_program(4, text);
}

// What the field last typed into was given, for the invalid-path window
// (the shell may have taken a backslash out of it).
std::string InstallAnswerDisplay::typed_value() const
{
    if (typed_ == Field::backup)
        return " (--backup gave \"" + answers_.backup + "\": it takes a full DOS path, such as c:\\old.sys)";
    if (typed_ == Field::path && !answers_.directory.empty()) return " (--install gave \"" + answers_.directory + "\")";
    return "";
}

// Backspaces take out the default before the text is typed: for c:\qb over the 8 characters of
// c:\qbmem the queue gets 8 backspaces, 5 characters and Enter. An empty text queues Enter alone,
// which accepts the default.
void InstallAnswerDisplay::type_into_field(Field field, std::size_t default_length, const std::string& text)
{
    typed_ = field;
    if (!text.empty()) {
        pending_.insert(pending_.end(), default_length, pc::keys::BACKSPACE);
        for (char ch : text) pending_.push_back(character(ch));
    }
    pending_.push_back(pc::keys::ENTER);
}

// Up or Down towards the item, Enter on it. The bar is the one item row
// whose colour differs from the others.
uint16_t InstallAnswerDisplay::menu_key(int target)
{
    int rows[3];
    for (int i = 0; i < 3; ++i) rows[i] = row_of(MENU_ITEMS[i]);
    if (std::find(std::begin(rows), std::end(rows), -1) != std::end(rows)) uncovered("the main menu is not whole on the screen");
    const int column = 16; // inside the menu's frame
    int bar = 0;
    for (int i = 0; i < 3; ++i) {
        const uint8_t own = attribute_at(column, rows[i]);
        // Counted from 1 like the item constants. With colours A, B, A only the middle row differs
        // from both others, so bar is 2; three equal colours leave it 0.
        if (own != attribute_at(column, rows[(i + 1) % 3]) && own != attribute_at(column, rows[(i + 2) % 3])) bar = i + 1;
    }
    if (bar == 0) uncovered("the main menu shows no chosen item");
    // One step a call: the next wait reads the bar's place afresh, and Enter comes only once it
    // stands on the target.
    if (bar < target) return pc::keys::DOWN;
    if (bar > target) return pc::keys::UP;
    if (target == INSTALL_ITEM) installed_ = true;
    return pc::keys::ENTER;
}

std::optional<uint16_t> InstallAnswerDisplay::wait_key()
{
    // While a field is being typed into, its window is still on the screen; looking there first
    // would queue the same typing again.
    if (!pending_.empty()) {
        const uint16_t key = pending_.front();
        pending_.pop_front();
        return key;
    }
    // The topmost window first: a question stands over the field it belongs to.
    if (shows("The installation failed:")) uncovered(window_text(16, 4, 60, row_of("Hit any key...")));
    if (shows(" DOS ERROR ")) uncovered("DOS ERROR: " + window_text(9, 10, 70, 18));
    if (shows("The path you have chosen is invalid.")) uncovered("ERROR: " + window_text(4, 12, 45, 17) + typed_value());
    if (shows("Incorrect disk.  QMM.SYS")) uncovered("ERROR: " + window_text(30, 11, 62, 17));
    if (shows("File copying completed.")) return pc::keys::ENTER;
    if (shows("CHANGE BACKUP NAME")) {
        type_into_field(Field::backup, DEFAULT_BACKUP.size(), answers_.backup);
        // The queue now holds at least Enter, so this second call returns at the top and goes no
        // deeper.
        return wait_key();
    }
    if (shows(" C:\\CONFIG.BAK.  Is this ok? (y/n/ESC)")) return character(answers_.backup.empty() ? 'y' : 'n');
    if (shows(" Do you wish to back up your old ")) return character(answers_.no_backup ? 'n' : 'y');
    if (shows(" Do you wish to overwrite existing")) {
        if (!answers_.overwrite) {
            const std::string directory =
                dos::upper_ascii(answers_.directory.empty() ? std::string(DEFAULT_DIRECTORY) : answers_.directory);
            // The refusal is answered like any other question and the program goes on; this note
            // tells the user why nothing was replaced.
            notes_.push_back("the drivers are already in " + directory + "; --overwrite replaces them");
        }
        return character(answers_.overwrite ? 'y' : 'n');
    }
    if (shows("You have not installed the drivers yet.")) return character('y');
    if (shows(" Type in new path ")) {
        type_into_field(Field::path, DEFAULT_DIRECTORY.size(), answers_.directory);
        return wait_key();
    }
    if (shows(" MAIN MENU ")) return menu_key(installed_ ? EXIT_ITEM : INSTALL_ITEM);
    uncovered("a window this run has no answer for");
}

} // namespace host
