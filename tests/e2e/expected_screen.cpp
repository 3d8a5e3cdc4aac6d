/*
 * Turns the text dump of a headless run into grids of character and attribute bytes, and compares
 * them with a captured terminal pane. headless_screen runs the program in a temporary folder and
 * passes the dump text to parse_dump; differences then walks the parsed grid and works out, for
 * each cell, the glyph and style the pane should show. Both its colour and its monochrome branch
 * take glyphs from expected_glyph, so a change there shifts every comparison. Nothing is kept
 * between calls.
 */
#include "expected_screen.hpp"
#include "process.hpp"
#include "qb734_session.hpp"
#include "pc/cp437.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {
namespace {

// The lead byte gives the sequence length and its own payload bits, and each following byte adds
// six more. The bytes C3 A9 have length 2: 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 gives U+00E9.
std::vector<char32_t> decode_utf8(std::string_view text)
{
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 0x6 ? 2 : lead >> 4 == 0xE ? 3 : 4;
        char32_t ch = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        // The second bound keeps a sequence cut off at the end of the text from reading past it;
        // what was gathered so far still becomes one character.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            ch = ch << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out.push_back(ch);
        i += length;
    }
    return out;
}

// Three bytes that expected_glyph turns into the same plain space in UTF-8 rendering, so that the
// comparisons can recognise a blank by glyph == " ".
bool blank(uint8_t character) { return character == 0x00 || character == 0x20 || character == 0xFF; }

} // namespace

DumpedScreen parse_dump(std::string_view text)
{
    std::istringstream in{std::string(text)};
    std::string line;
    DumpedScreen dump;
    // The size is given columns first but the cursor row first: "screen 80x25 cursor 4,10" is 80
    // columns, 25 rows, cursor row 4, column 10. All four numbers must be read.
    if (!std::getline(in, line) ||
        std::sscanf(line.c_str(), "screen %dx%d cursor %d,%d", &dump.columns, &dump.rows, &dump.cursor_row,
                    &dump.cursor_column) != 4) {
        throw std::runtime_error("not a screen dump: " + line);
    }
    for (int row = 0; row < dump.rows; ++row) {
        std::getline(in, line);
        std::vector<uint8_t> characters;
        // Each code point becomes exactly one byte, '?' where code page 437 has no match, so the
        // width check below counts cells and not UTF-8 bytes: 80 box-drawing characters take 240
        // bytes but count as 80.
        for (char32_t ch : decode_utf8(line)) characters.push_back(ch == U' ' ? 0x20 : pc::unicode_to_cp437(ch).value_or('?'));
        if (static_cast<int>(characters.size()) != dump.columns) throw std::runtime_error("short row in the dump");
        dump.characters.push_back(characters);
    }
    // One line separates the characters from the attributes; it is skipped without a look at its
    // content.
    std::getline(in, line);
    for (int row = 0; row < dump.rows; ++row) {
        std::getline(in, line);
        if (static_cast<int>(line.size()) != dump.columns * 2) throw std::runtime_error("short attribute row");
        std::vector<uint8_t> attributes;
        for (int column = 0; column < dump.columns; ++column) {
            // Two hex digits a cell with nothing between them: column 3 is read from positions 6
            // and 7, and "1F" there gives 31.
            attributes.push_back(static_cast<uint8_t>(std::stoi(line.substr(static_cast<std::size_t>(column) * 2, 2), nullptr, 16)));
        }
        dump.attributes.push_back(attributes);
    }
    return dump;
}

std::string headless_dump_text(const std::string& key_script, const DiskSetup& disk_setup)
{
    scratch::TempDir temp;
    std::filesystem::create_directories(temp.path() / "disk");
    // Drive C: lies beside the disk folder and exists before disk_setup runs, so a setup can reach
    // it through the parent of the path it is given.
    std::filesystem::create_directories(temp.path() / "c");
    if (disk_setup) disk_setup(temp.path() / "disk");
    // The unnamed stream is closed at the end of this statement, so the whole script is on disk
    // before the program starts.
    std::ofstream(temp.path() / "keys") << key_script << "\n";
    ProcessOptions options;
    options.directory = (temp.path() / "disk").string();
    // COMSPEC can select another command interpreter, so the caller's own setting must not reach
    // the run.
    options.unset_env = {"COMSPEC"};
    const ProcessResult run = run_process({QB734_BINARY, "--headless", "--keys", (temp.path() / "keys").string(),
                                           "--dump", (temp.path() / "dump").string(), "--drive",
                                           "C=" + (temp.path() / "c").string()},
                                          options);
    // Status 3 is accepted like 0 and its dump is read; another status throws with the run's
    // standard error.
    if (run.status != 0 && run.status != 3) throw std::runtime_error("headless run failed: " + run.err);
    return scratch::read_file(temp.path() / "dump");
}

DumpedScreen headless_screen(const std::string& key_script, const DiskSetup& disk_setup)
{
    return parse_dump(headless_dump_text(key_script, disk_setup));
}

std::string expected_glyph(uint8_t character, bool narrow)
{
    if (narrow) {
        const pc::NarrowGlyph glyph = pc::cp437_to_narrow(character);
        // A line-drawing cell holds a character of the terminal's line-drawing set, so it goes
        // through line_drawing_glyph; taken as it stands it would be compared as plain ASCII.
        return glyph.kind == pc::NarrowGlyph::Kind::line_drawing ? line_drawing_glyph(glyph.ch)
                                                                  : std::string(1, glyph.ch);
    }
    std::string glyph;
    pc::append_utf8(glyph, blank(character) ? U' ' : pc::cp437_to_unicode(character));
    return glyph;
}

namespace {

// A cell on a terminal without colours, as the display renders it: default colours throughout.
Cell monochrome_cell(uint8_t character, uint8_t attribute, bool narrow)
{
    const pc::MonochromeCell mono = pc::monochrome_cell(attribute);
    Cell want;
    // The attribute alone can blank a cell, whatever its character byte.
    want.glyph = mono.blank ? " " : expected_glyph(character, narrow);
    want.bold = mono.bold;
    want.blink = mono.blink;
    want.reverse = mono.reverse;
    return want;
}

// Colours must be the defaults even on a blank, while a no-break space in the pane passes for a
// blank.
bool same_monochrome_cell(const Cell& cell, uint8_t character, uint8_t attribute, bool narrow)
{
    const Cell want = monochrome_cell(character, attribute, narrow);
    const bool blank = want.glyph == " ";
    // A blank shows only whether it is reversed.
    return (blank ? cell.glyph == " " || cell.glyph == "\u00A0" : cell.glyph == want.glyph) &&
           cell.foreground == Colour{} && cell.background == Colour{} && cell.reverse == want.reverse &&
           (blank || (cell.bold == want.bold && cell.blink == want.blink));
}

} // namespace

std::string differences(const PaneScreen& pane, const DumpedScreen& dump, Rendering rendering)
{
    std::string report;
    // Counts every differing cell, not just the five that are described.
    int shown = 0;
    for (int row = 0; row < dump.rows; ++row) {
        for (int column = 0; column < dump.columns; ++column) {
            const uint8_t character = dump.characters[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
            const uint8_t attribute = dump.attributes[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
            // The pane takes the column first, the dump's grids the row first. Pane cells beyond
            // the dump's size are not looked at.
            const Cell& cell = pane.at(column, row);
            if (rendering.monochrome) {
                // The order of the && matters: shown rises only for a cell that differs, and goes
                // on rising after the fifth.
                if (!same_monochrome_cell(cell, character, attribute, rendering.narrow) && ++shown <= 5) {
                    char where[64];
                    std::snprintf(where, sizeof where, "(%d,%d) attribute %02X: ", column, row, attribute);
                    report += std::string(where) + "shows " + describe(cell) + ", expected " +
                              describe(monochrome_cell(character, attribute, rendering.narrow)) + "\n";
                }
                continue;
            }
            const pc::CellColours colours = pc::colours_for_attribute(attribute, rendering.mode);
            const std::string glyph = expected_glyph(character, rendering.narrow);
            const bool is_blank = glyph == " ";
            // A blank must still have the right background, since that is visible; its bold and
            // blink are left out along with its foreground.
            const bool same = (is_blank ? cell.glyph == " " || cell.glyph == "\u00A0" : cell.glyph == glyph) &&
                              cell.background == Colour::index(colours.background) &&
                              (is_blank || (cell.foreground == Colour::index(colours.foreground) &&
                                            cell.bold == colours.bold && cell.blink == colours.blink));
            if (same) continue;
            if (++shown <= 5) {
                char where[64];
                std::snprintf(where, sizeof where, "(%d,%d) attribute %02X: ", column, row, attribute);
                // Built only for the report. For a blank it also lists the foreground, bold and
                // blink, which may differ from the pane without being the reason for the mismatch.
                Cell want;
                want.glyph = glyph;
                want.foreground = Colour::index(colours.foreground);
                want.background = Colour::index(colours.background);
                want.bold = colours.bold;
                want.blink = colours.blink;
                report += std::string(where) + "shows " + describe(cell) + ", expected " + describe(want) + "\n";
            }
        }
    }
    // With 12 differing cells the report has five described lines and then "7 more cells differ".
    if (shown > 5) report += std::to_string(shown - 5) + " more cells differ\n";
    return report;
}

} // namespace e2e
