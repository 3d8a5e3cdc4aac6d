// The names in an open host folder, as the host spells them, without "."
// and ".."; empty when it cannot be read.
#pragma once
#include <string>
#include <vector>

namespace dos {

std::vector<std::string> folder_entry_names(int folder);

} // namespace dos
