/*
 * Converts names between code page 850 and UTF-8, falling back to the bytes given when conversion
 * yields nothing.
 */
#include "dos/folder/host_spelling.hpp"

#include "dos/process/text_encoding.hpp"


namespace dos {

std::string host_spelling(std::string_view dos_name)
{
    // ASCII bytes are the same in both encodings, so these names need no conversion.
    if (all_ascii(dos_name)) return std::string(dos_name);
    return convert_encoding("UTF-8", "CP850", dos_name).value_or(std::string(dos_name));
}

std::string dos_spelling(std::string_view host_name)
{
    if (all_ascii(host_name)) return std::string(host_name);
    return convert_encoding("CP850", "UTF-8", host_name).value_or(std::string(host_name));
}

} // namespace dos
