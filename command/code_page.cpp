/*
 * Converts between code page 850 and the terminal's encoding, steered by a flag that stays false,
 * giving '?' for letters beyond ASCII, until take_terminal_encoding runs.
 */
#include "command/code_page.hpp"

#include "dos/process/text_encoding.hpp"

#include <clocale>
#include <cstring>
#include <langinfo.h>

namespace command {
namespace {

bool utf8_locale = false;

} // namespace

void take_terminal_encoding()
{
    // Without this call nl_langinfo would describe the startup "C" locale.
    std::setlocale(LC_CTYPE, "");
    utf8_locale = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

std::string for_terminal(std::string_view bytes)
{
    if (dos::all_ascii(bytes)) return std::string(bytes);
    if (utf8_locale) {
        if (std::optional<std::string> text = dos::convert_encoding("UTF-8", "CP850", bytes)) return *text;
    }
    // Also reached when the UTF-8 conversion fails.
    std::string out(bytes);
    for (char& ch : out)
        if (static_cast<unsigned char>(ch) >= 0x80) ch = '?';
    return out;
}

std::optional<std::string> from_terminal(std::string_view text)
{
    if (!utf8_locale || dos::all_ascii(text)) return std::nullopt;
    return dos::convert_encoding("CP850", "UTF-8", text);
}

} // namespace command
