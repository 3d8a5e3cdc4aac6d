// The account and the notices qb734 writes on stderr name DOS files, whose
// names are bytes of code page 850. A person's terminal gets them in its
// locale's encoding: a byte above 7Fh is a letter there (UTF-8), or '?',
// never a raw control byte such as 9Bh (the 8-bit CSI).
#pragma once
#include <string>
#include <string_view>

namespace host {

// text for stderr: converted when stderr is a terminal, else as it is
// (a log file keeps the bytes DOS wrote).
std::string for_stderr(std::string_view text);

// The conversion itself, for a terminal whose locale is UTF-8 or not.
std::string code_page_for_terminal(std::string_view text, bool utf8);

} // namespace host
