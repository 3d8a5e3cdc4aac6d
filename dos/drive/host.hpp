// The host side of the DOS services: the drive table, DOS path to host path,
// and what the host program and the command interpreter set up at start.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/drive/drive_table.hpp"
#include "dos/names/names.hpp"

namespace dos {

// Builds the drive table from the values of the repeatable host option
// --drive L=DIR and from QB734_DRIVE_L=DIR in the environment (the option
// wins; an empty DIR means no such drive). Drive C: without any setting is
// ${XDG_DATA_HOME:-$HOME/.local/share}/qb734/drive_c, created when missing.
// The final table is exported as QB734_DRIVE_C..Y (empty for absent drives)
// so that every child sees the same drives. False, with a one-line error,
// for a malformed option or a directory that does not exist.
//
// A DIR that names a regular file is a disk image: "hdd.img" (its first FAT
// partition, or the bare volume of a floppy), "hdd.img:2" (primary
// partition 2). It is opened now with its lock (dos/image/image_lock.hpp);
// an image another program holds is refused unless choices.force.
// choices.disk: the utility disk, a folder or a disk image, exported as
// QB734_DISK; empty: the current directory.
//
// Every drive is opened here, once, and every child is handed it open
// (dos/drive/hand_over.hpp): QB734_DRIVE_L keeps the host path for messages.
//
// choices.private_copies (a dry run): a private folder. Each image drive and
// image utility disk is then copied into it (dos/drive/private_copy.hpp) and
// the copy opened instead, after the image is checked as it would be opened;
// each folder drive and folder utility disk is opened as an overlay
// (dos/overlay/overlay_drive.hpp) that keeps its changes in a folder there.
// The drives themselves are only read.
struct DriveChoices {
    bool force = false;
    std::string disk;
    std::string private_copies;
};
// Each private copy of an image and the path of the image it copies, for
// the account of a dry run.
const std::vector<std::pair<std::string, std::string>>& private_copy_names();
bool configure_drives(const std::vector<std::string>& drive_options, std::string& error,
                      const DriveChoices& choices = {});
// What configure_drives found and did on its own, to be told at start: the
// temporary files of an earlier run that was killed, removed from its images.
std::vector<std::string> take_start_notices();

// For the interpreter. A drive its parent handed over (QB734_HANDED_L,
// QB734_HANDED_DISK) is taken over as it is, never opened again by its
// name; one that cannot be taken over ends the program with a message on
// stderr and status 2, before any command runs. Without a hand-over (a
// standalone interpreter started by a person) QB734_DRIVE_C..Y are opened as
// they are named, without checking or creating anything (a drive whose
// directory vanished stays mounted and simply fails), with the default C:
// when unset; a drive that is the host's root folder ends the program the
// same way. session: an interactive prompt, which keeps no lock handed over
// for its whole session (it claims per command).
void load_drives_from_environment(bool session = false);

// Hands the table to every child started from now on (see configure_drives).
void export_drives();

// The end of qb734's run, once the program and its children have ended:
// every drive finishes (Drive::finish: a disk image in another format than
// raw is renewed from its raw copy). False with the messages of those that
// could not, one a line.
bool finish_drives(std::string& errors);

// COMSPEC as the interpreter of run_command: kept when it names an absolute
// host path of an executable regular file, else (unset, a DOS path such as
// C:\COMMAND.COM, anything else) set to interpreter_host_path. Returns the
// one-line notice to show when a COMSPEC that was set is not used, else "".
std::string set_default_comspec(const std::string& interpreter_host_path);

// Test seams.
void reset_drives();                              // no drive at all
void set_drive(char letter, std::string host_dir); // a folder, opened now; empty: absent; exported to children

// DOS names (canonical_name, wildcard_match): dos/names/names.hpp.
// DOS paths are resolved by the drive table (dos/drive/drive_table.hpp) on the
// drive that holds them, never by a host path string.

// Function 36h in full; valid is false for a drive that does not exist.
struct DiskFree {
    bool valid = false;
    uint16_t sectors_per_cluster = 0; // AX
    uint16_t available_clusters = 0;  // BX
    uint16_t bytes_per_sector = 0;    // CX
    uint16_t total_clusters = 0;      // DX
};
DiskFree disk_free(uint8_t drive);

// Files the program makes for a moment and removes itself (by DOS path):
// while one is held, a fatal signal removes it too.
void hold_temporary_file(const char* dos_path);
void release_temporary_file(const char* dos_path);
// Every one still held, on any way out of the program. Async-signal-safe.
void remove_held_temporary_files();

// What the program's signal handler does before the signal ends it: hands a
// termination signal to the child still running (the interpreter finishes
// the step it must not leave half done, then ends), waits for it a few
// seconds at most, then removes every temporary file held. Async-signal-safe.
// The child's exit status (128 + a signal that ended it), or -1 when none
// was running or it did not end in time.
int clean_up_after_signal(int signal_number);

// The interpreter run_command would start now, or nullopt when none.
std::optional<std::string> find_interpreter();

} // namespace dos
