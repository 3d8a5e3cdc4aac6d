// DOS names are bytes of code page 850; a host folder's names are UTF-8, as
// every other program on the host reads them. A name DOS makes reaches the
// host as UTF-8 ("CAFÉ" for CAF 90h); a host name reads back in the code
// page when it is UTF-8 of letters the code page has, and as its bytes
// otherwise, so that a name stored raw by an earlier version (CAF 90h as
// one byte) is still found.
#pragma once
#include <string>
#include <string_view>

namespace dos {

std::string host_spelling(std::string_view dos_name);
std::string dos_spelling(std::string_view host_name);

} // namespace dos
