// Where the interpreter stands: a current drive and, per drive, a current
// directory, as DOS keeps them. A path typed at the prompt is made absolute
// here against them before a command hands it to the drive layer, as DOS
// canonicalises a path before it reaches the drive.
//
// The folder the interpreter was started in (the utility disk) is a drive
// too: it takes the first letter that names no drive, A: as a rule, and the
// interpreter starts on it. A path on it is handed on without a drive,
// relative to that folder, as the drive layer takes such paths; so with the
// start state every line means what it meant before there were current
// directories, which is what "/c LINE" relies on; there the starting
// folder's letter names no drive (see start).
#pragma once
#include <string>
#include <string_view>

namespace command::session {

// Back to the start: on the starting folder, every directory the root.
// Without letter_names_starting_folder (a "/c" line) a typed "A:" is left to
// the drive layer, which has no drive A:, so that the line means what it
// meant before the starting folder had a letter.
void start(bool letter_names_starting_folder = true);

char current_drive();
// The letter that names the starting folder.
char starting_letter();

// "C:\QBMEM" (no trailing backslash but for the root "C:\").
std::string current_directory(char letter);
// The prompt DOS's $P$G gives: "C:\QBMEM>".
std::string prompt();

// True when the letter names the starting folder or a drive that is there.
bool drive_exists(char letter);
// "X:" typed alone; false (nothing changed) for a drive that is not there.
bool change_drive(char letter);

enum class ChangeResult { changed, invalid_drive, invalid_directory };
// CD with a path: the current directory of the path's drive (not
// necessarily the current drive) becomes that directory, when it is one.
ChangeResult change_directory(std::string_view path);

// The form of a typed path that the drive layer gets: with the drive's
// current directory in front of a relative path, the drive added where
// none was typed; without a drive for the starting folder. A path that
// needs neither comes back as typed.
std::string handed_on(std::string_view path);

// The absolute DOS name of a handed-on path ("C:\QBMEM\QMM.SYS"), as
// far as the names alone tell: '.' and '..' gone, each name canonical.
std::string absolute_name(std::string_view handed_on_path);

// "C:\QBMEM" for a handed-on path naming that directory, or a file or a
// pattern in it: what DIR shows after "Directory of".
std::string directory_heading(std::string_view handed_on_path);

} // namespace command::session
