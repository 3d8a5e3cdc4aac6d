// Where a file or folder this process holds open lies now, by the kernel's
// account: after a rename of it or of a folder above it, its new name.
#pragma once
#include <string>

namespace dos {

// The absolute host path of what fd is open on; empty when its name is
// gone (removed, or another file took it) or cannot be told.
std::string path_of_descriptor(int fd);

} // namespace dos
