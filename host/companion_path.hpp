// Where the programs that come with qb734 lie, relative to its own executable.
#pragma once
#include <string>

namespace host {

// name (command.com, qb734-module) beside the running qb734 (the build
// tree), else in ../libexec/qb734/ (an installed copy); the first when
// neither exists.
std::string companion_program(const std::string& name);

} // namespace host
