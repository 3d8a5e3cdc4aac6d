// Driver installation: the destination and backup paths, their entry fields
// and validation, the driver files, the CONFIG.SYS backup and rewrite, and the
// sequence that ties them together. -1 means Escape or an abandoned install.
#pragma once
#include "screen/windows.hpp"

#include <cstddef>
#include <cstdint>

// Kept from one pass of the main loop to the next.
extern char install_dir[80];
extern char backup_name[80];

// What the installation under way has left on drive C: so far, for the
// failure window: the directory it made, the backup it made.
struct AttemptLeft {
    bool directory_made = false;
    char backup[80] = "";
};
extern AttemptLeft attempt_left;

// path_validation.cpp
int16_t path_is_valid(const char* path);

// path_entry.cpp
// The accepted directory loses a trailing backslash at once, except the root
// ("c:\"), so that every later step names the same directory. The names of
// the program's own files in the root of C: (and of CONFIG.SYS) are refused.
int16_t enter_install_dir(const Window* window);
// Also refuses the program's own temporary files, CONFIG.SYS itself and the
// four driver files in install_dir, which the copies would overwrite.
int16_t enter_backup_name(const Window* window);

// install_paths.cpp
// install_dir joined with a file name by one backslash ("c:\qbmem\qmm.sys",
// "c:\qmm.sys" for the root). False when it does not fit out.
bool path_in_install_dir(char* out, std::size_t size, const char* name);
// 1 when the path names, as DOS resolves the name (case, 8.3, "." and ".."),
// c:\config.sys or one of the program's temporary files on drive C.
int16_t names_reserved_file(const char* path);
// 1 when both paths name the same file as DOS resolves the names.
int16_t same_dos_file(const char* first_path, const char* second_path);
// 1 when both paths lead to one file on the host (a second hard link to it,
// two drive letters on one folder).
int16_t one_file_on_the_host(const char* first_path, const char* second_path);
// 1 when both files can be read to their end and hold the same bytes.
int16_t files_match(const char* first_path, const char* second_path);
// The same, telling a read that failed (a file missing, an I/O error) from
// bytes that differ.
enum class FileComparison { same, differ, unreadable };
FileComparison compare_files(const char* first_path, const char* second_path);
// The bytes a copy of the file at path needs on the disk (at least 1, also
// when it cannot be read), to tell a full disk from other failures.
std::uint64_t bytes_to_copy(const char* path);
// Whether a folder stands at path: a copy line naming it as its destination
// would put the file inside that folder instead.
bool names_a_folder(const char* path);

// driver_files.cpp
int16_t check_driver_conflict();
void copy_driver_files();
// The first of the four driver files (its name as DOS shows it, "QSPOOL.EXE")
// that is not byte for byte in install_dir as on the utility disk; null when
// all four are.
const char* driver_file_not_installed();
// 1 when the path names one of the four driver files in install_dir.
int16_t names_installed_driver(const char* path);

// Why the installation stops before any driver file is copied; CONFIG.SYS
// and its backup then keep every byte.
constexpr int16_t REWRITE_FAILED = -2;        // the new CONFIG.SYS could not be assembled
constexpr int16_t BACKUP_FAILED = -3;         // a backup copy did not arrive whole
constexpr int16_t CONFIG_SYS_UNREADABLE = -4; // c:\config.sys exists but cannot be read
constexpr int16_t CONFIG_BAK_UNREADABLE = -5; // c:\config.bak exists but cannot be read

// config_backup.cpp
// 1 to go on, -1 after Escape, or one of the stops above.
int16_t backup_config_sys();

// config_rewrite.cpp
// Runs the backup dialogs and assembles the new c:\config.sys in its temporary
// file, which is left in place for replace_config_sys or discard_config_sys.
// 0 when there is no c:\config.sys, 1 when there is one, -1 after Escape, or
// one of the stops above; on -1 and the stops the temporary file is gone.
int16_t assemble_config_sys();
// Has the interpreter copy the assembled file over c:\config.sys, then
// removes it. 1 when c:\config.sys now holds exactly the assembled bytes,
// 0 when it holds others, REPLACE_NOT_CHECKED when it could not be read back.
constexpr int16_t REPLACE_NOT_CHECKED = -1;
int16_t replace_config_sys();
// Removes the assembled file: c:\config.sys stays as it is.
void discard_config_sys();
// The kept part of the rewrite: every line of old_file (read to its end) that
// does not mention qmm.sys, case ignored, written to temporary as it was read.
// False when a read or a write failed.
struct DosFile;
bool copy_lines_without_driver(DosFile* old_file, DosFile* temporary);
// 1 when c:\config.sys begins with the line that loads the driver from install_dir.
int16_t config_sys_loads_driver();

// install_sequence.cpp
void install_drivers(int16_t* state);
