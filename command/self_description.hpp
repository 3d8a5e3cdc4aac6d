// What the interpreter says about itself instead of opening a prompt: the
// help and version of a host program (--help, --version) and the help DOS
// gives for "/?".
#pragma once
#include <string>
#include <string_view>

namespace command {

enum class Request { none, help, version, dos_help, unknown_option };

// What the first argument asks for; none for "/c" and for no argument.
Request request_of(std::string_view first_argument);

// program: the name it was started under (qb734-command, command.com).
std::string help_text(std::string_view program);
std::string version_text(std::string_view program);
// Lines end CR LF, as DOS prints them.
std::string dos_help_text();

} // namespace command
