// The parameter checks DOS makes before an internal command runs.
#pragma once
#include "command/line.hpp"

#include <optional>
#include <string>
#include <vector>

namespace command {

// The non-switch words when there are between min and max of them; else
// the DOS message is printed and nullopt comes back. Switches are ignored.
std::optional<std::vector<std::string>> parameters(const Line& line, std::size_t min, std::size_t max);

} // namespace command
