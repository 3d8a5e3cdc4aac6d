// A ready sample: a utility disk holding stand-ins for the board's driver
// files and module, and a drive C: with a short CONFIG.SYS, to try the
// utility on without touching a real drive.
#pragma once
#include <string>

// Writes DIR/disk and DIR/drive_c into DIR, and the same as disk images
// (DIR/utility.img, a floppy; DIR/drive_c.img, a partitioned hard disk), which must be missing (it is
// created, with its parents) or an empty folder: anything else is refused
// and left as it is. module_path is the stand-in module program, copied onto
// the disk as qb734.exe. False with a reason on error.
bool write_sample(const std::string& dir, const std::string& module_path, std::string& error);
