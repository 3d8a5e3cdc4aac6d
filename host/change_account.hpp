// The short account qb734 gives on stderr at the end: which host folder or image each
// drive it used was, and what the run changed there, told from the lines the
// installation handed to the interpreter and their exit statuses.
#pragma once
#include "dos/services/command_journal.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace host {

// What a drive is, in a phrase: "the host folder /x/c", "the image /x/hdd.img
// (partition 2)"; nullopt when not mounted. 0 is the utility disk.
using DriveDescription = std::function<std::optional<std::string>(char letter)>;

// Lines, each "qb734: ...\n". Drive C: is always named (the utility works
// there); any other drive when a line names it, and the utility disk when it
// was changed. The steps follow, then which named drive kept all it held.
std::string change_account(const std::vector<dos::JournalEntry>& journal, const DriveDescription& describe);

} // namespace host
