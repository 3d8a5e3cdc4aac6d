// The folders an installation runs on: utility disks and drives C:, each
// drive with the CONFIG.SYS it starts from kept beside it, so that every run
// starts from the same bytes.
#pragma once

#include "bench/workspace.hpp"

#include <cstdint>
#include <string>

namespace work_bench {

using bench::Workspace;

struct Drive {
    std::string folder;        // what --drive C= names
    std::string start_config;  // CONFIG.SYS as every run finds it, kept outside the drive
};

// Writes a sample utility disk and drive C: with `qb734 --sample` into
// folder; returns the disk's folder. Its CONFIG.SYS is folder/drive_c/CONFIG.SYS.
std::string make_sample(const std::string& qb734, const std::string& folder);

// A copy of the disk whose four driver files are of `bytes` each (the same
// pseudo-random bytes every time, so nothing compresses or is sparse).
std::string make_disk_with_big_drivers(const std::string& disk, const std::string& folder, std::uintmax_t bytes);

// A drive C: holding CONFIG.SYS (a copy of config) and `files` files in
// all in its root (at least CONFIG.SYS, AUTOEXEC.BAT and README.TXT).
Drive make_drive(const std::string& folder, const std::string& config, std::size_t files);

// CONFIG.SYS text of about `bytes` bytes in ordinary lines, one line in a
// thousand loading an older qmm.sys that the rewrite must drop.
void write_long_config(const std::string& path, std::uintmax_t bytes);

// CONFIG.SYS of one line of `bytes` bytes (a REM) and its CR LF.
void write_one_line_config(const std::string& path, std::uintmax_t bytes);

// The drive as before any installation: no backup, no driver folder, the
// starting CONFIG.SYS; then everything on its file system written out, so
// that no run pays for the write-back of the one before.
void reset_drive(const Drive& drive);

// Throws unless the drive holds what a finished installation from the disk
// leaves: the driver line first in CONFIG.SYS and the four drivers whole in
// C:\QBMEM (sizes compared; the utility itself compares the bytes).
void check_installed(const Drive& drive, const std::string& disk);

// True when both files hold the same bytes.
bool same_bytes(const std::string& a, const std::string& b);

} // namespace work_bench
