// Driver installation: the destination and backup paths, their entry fields
// and validation, the driver files, the CONFIG.SYS backup and rewrite, and the
// sequence that ties them together. -1 means Escape or an abandoned install.
#pragma once
#include "screen/windows.hpp"

#include <cstdint>

// Kept from one pass of the main loop to the next.
extern char install_dir[80];
extern char backup_name[80];

// path_validation.cpp
int16_t path_is_valid(const char* path);

// path_entry.cpp
int16_t enter_install_dir(const Window* window);
int16_t enter_backup_name(const Window* window);

// driver_files.cpp
int16_t check_driver_conflict();
void copy_driver_files();
// 1 when the four driver files in install_dir are byte for byte those of the utility disk.
int16_t driver_files_installed();

// config_backup.cpp
int16_t backup_config_sys();

// config_rewrite.cpp
// -1 after Escape in the backup dialogs; REWRITE_FAILED when the temporary file
// could not be made, the old file not read or the new one not written whole:
// c:\config.sys is then unchanged and the person is told.
constexpr int16_t REWRITE_FAILED = -2;
int16_t rewrite_config_sys();
// The kept part of the rewrite: every line of old_file (read to its end) that
// does not mention qmm.sys, case ignored, written to temporary as it was read.
// False when a read or a write failed.
struct DosFile;
bool copy_lines_without_driver(DosFile* old_file, DosFile* temporary);
// 1 when c:\config.sys begins with the line that loads the driver from install_dir.
int16_t config_sys_loads_driver();

// install_sequence.cpp
void install_drivers(int16_t* state);
