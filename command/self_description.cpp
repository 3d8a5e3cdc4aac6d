/*
 * Sorts the first argument into a Request and builds the texts that answer it. request_of only
 * classifies and the text functions only return strings, so printing and the exit status are left
 * to the caller. Nothing is shared between them, and they can be called in any order.
 */
#include "command/self_description.hpp"

namespace command {

// Matches are exact and case-sensitive: "--HELP" and "--help=x" are unknown options, while "/C"
// and an empty argument give none.
Request request_of(std::string_view first_argument)
{
    // The known words must be tested before the general "--" test, which would otherwise claim
    // them as unknown options.
    if (first_argument == "--help") return Request::help;
    if (first_argument == "--version") return Request::version;
    if (first_argument == "/?") return Request::dos_help;
    // "--" alone is no option; any other word of two dashes is one we do not have.
    if (first_argument.starts_with("--") && first_argument.size() > 2) return Request::unknown_option;
    return Request::none;
}

std::string help_text(std::string_view program)
{
    const std::string name(program);
    // Only the first line needs the name and an escape. The rest is a raw string, so backslashes,
    // quotes, line breaks and indentation reach the user exactly as they stand here.
    return "Usage: " + name + " [/C LINE]\n" +
           R"(The command interpreter of the QB-734 utility disk: it runs the DOS command
lines the set-up utility qb734 hands it, and gives a prompt for a person who
wants to look at the same drives.

  /C LINE      run the DOS command LINE and exit with its status
  /?           show the help as DOS gives it, and exit
  --help       show this help and exit
  --version    show the version and exit
Without /C it shows a prompt, A:\> at the start, and runs each line typed or
fed to it until EXIT or the end of its input.

Commands: DIR [/W], TYPE, COPY [/A] [/B], DEL or ERASE, REN or RENAME, MD or
MKDIR, RD or RMDIR, CD or CHDIR, CLS, ECHO, VER, EXIT, and X: alone to change
the current drive.

Drives: QB734_DRIVE_C to QB734_DRIVE_Y name the host folder or disk image
(IMAGE, or IMAGE:N for its partition N) of each drive, as qb734 hands them
on. At the prompt A: is the folder it was started in.

A command that would change a drive (COPY, DEL, ERASE, MD, RD, REN) waits up
to 2 seconds while qb734 or another command interpreter holds that drive (or,
for a disk image, an emulator), then is refused with "Drive C: is in use by
...; try again when it has ended".

Exit status:
  0  with /C: the command succeeded; at the prompt: no command was refused
     because its drive was in use
  1  with /C: the command failed, was refused, or its output could not be
     written; at the prompt: a command was refused because its drive was in
     use; --help or --version that could not be written
  2  an unknown option
)";
}

std::string version_text(std::string_view program)
{
    // QB734_VERSION has to expand to a string literal, since it is joined to its neighbours at
    // compile time.
    return std::string(program) + " (qb734) " QB734_VERSION "\n";
}

std::string dos_help_text()
{
    return "Starts the command interpreter of the utility disk.\r\n"
           "\r\n"
           "COMMAND [/C command]\r\n"
           "\r\n"
           "  /C command  Carries out the specified command and returns.\r\n"
           "\r\n"
           "Without /C, shows a prompt and carries out the commands typed there\r\n"
           "until EXIT.\r\n";
}

} // namespace command
