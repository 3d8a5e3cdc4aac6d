// A host file read whole into memory, through plain descriptors: the C++
// streams would bring their locale set-up into the program, some 500 KiB
// of memory it never needs.
#pragma once
#include <string>

namespace dos {

// False when the file cannot be opened or read (errno says why).
bool read_whole_file(const std::string& path, std::string& bytes);

// Creates or truncates path (mode 0666 less the umask) with bytes; false
// when any of it cannot be written (errno says why).
bool write_whole_file(const std::string& path, const std::string& bytes);

} // namespace dos
