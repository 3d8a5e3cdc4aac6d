// Where the command interpreter lies, relative to our own executable.
#pragma once
#include <string>

namespace host {

// command.com beside the running qb734 (the build tree), else in
// ../libexec/qb734/ (an installed copy); the first when neither exists.
std::string interpreter_beside_executable();

} // namespace host
