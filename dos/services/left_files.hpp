// The files the program makes for a moment on the user's drives (the
// interpreter self-test's pair, the rewrite's temporary CONFIG.SYS, a
// replacement's temporary on a disk image) and could not remove. Which files
// are the program's own, and how that is proved, is kept here for every kind
// of drive: the program notes a file it made, by its DOS path, with what the
// drive says of it (its identity, size and time); a later run removes the
// file only while the drive still says exactly that of the same path, so a
// file that anybody has changed, replaced or put there since is never
// touched. The notes lie on the host, outside the drives:
// ${XDG_STATE_HOME:-$HOME/.local/state}/qb734/left-files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace dos {

// Removes the program's own file at dos_path. When a file is there and cannot
// be removed, it is noted for the next run, and a line tells it at the end of
// this one (left_file_lines). True when no file is left at the name.
bool remove_own_file(const char* dos_path);

// Notes the program's own file at dos_path as it is now, for a run that ends
// before it can remove it (a kind that removes its temporaries through a
// child). Noting it again updates the note; remove_own_file forgets it.
void note_own_file(const char* dos_path);

// Notes, before it is made, the program's own file that is about to be made
// at dos_path, of at most most_bytes: a run killed before it could note the
// file as made leaves it for the next. Until noted as made, a file there
// counts as that one while it is no larger and was last written no earlier
// than now (to the two seconds of a FAT time).
void note_file_to_be_made(const char* dos_path, std::uint64_t most_bytes);

// At the start of a run: removes every noted file that is still the very file
// noted, forgets the notes of files gone or changed, keeps those of drives
// not mounted now. One line ("qb734: ...") for each file removed or still
// not removable.
std::vector<std::string> remove_files_left_before();

// Tells at the end of the run that a file at one of the program's own names,
// there before this run and not proved its own, was removed or replaced.
void tell_unproven_file_removed(const char* dos_path);

// The lines for the files this run could not remove, or removed unproven ("qb734: ...").
std::vector<std::string> left_file_lines();

} // namespace dos
