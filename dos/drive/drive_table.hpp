// The drive table: letters C..Y to drives, and the current directory (the
// utility disk) as the drive of a path without a letter. What every caller
// of the DOS layer goes through: a DOS path text in, a Drive and a DosPath out.
// How the table is filled (options, environment, what children are handed):
// dos/drive/host.hpp, dos/drive/drive_setup.cpp.
#pragma once
#include "dos/drive/drive.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

constexpr char FIRST_DRIVE = 'C';
constexpr char LAST_DRIVE = 'Y';

// One drive letter, or the utility disk.
struct DriveRecord {
    // The host path it was named by ("/x/c", "/x/hdd.img:2"), for messages and
    // for children; empty: no such drive (or, for the utility disk, the
    // current directory).
    std::string setting;
    // Open once and kept; nullptr with a setting: it could not be opened.
    std::shared_ptr<Drive> drive;
    // The interpreter's current directory on it: canonical names below the
    // root, as DOS keeps one per drive.
    std::vector<std::string> current_directory;
};

// The record of a letter C..Y (either case), of the utility disk for 0;
// nullptr for any other letter.
DriveRecord* drive_record(char letter);

// The drive of a letter (either case), nullptr when none is mounted; 0 is the
// utility disk: --disk's drive, else the current directory, opened afresh on
// each call (it confines a path without a drive to the directory qb734 runs in).
std::shared_ptr<Drive> drive_of(char letter);

// Any kind of drive under a letter (a disk image, a test's); nullptr unmounts.
// Children see it once the table is exported again (export_drives).
void mount_drive(char letter, std::shared_ptr<Drive> drive, std::string setting = {});

// The setting a drive was mounted from (letter in either case), as given:
// for messages and children, never used to resolve. nullopt: no drive.
std::optional<std::string> drive_directory(char letter);
// The utility disk's folder or image as --disk gave it (made absolute), or
// nullopt for the current directory.
std::optional<std::string> utility_disk();
// "the host folder DIR" or "the image FILE (partition N)", for messages; 0:
// the utility disk's.
std::optional<std::string> drive_description(char letter);

struct Located {
    std::shared_ptr<Drive> drive;
    DosPath path;
};
// Parses text (dos/names/dos_path.hpp) and finds its drive: invalid_drive for a
// letter with no drive, path_not_found for a bad path or a current
// directory that cannot be opened.
DosError locate(std::string_view text, Located& where, bool wildcard_last = false);

// open() by a DOS path text, with the devices: NUL reads as empty and takes
// every write; the other device names (CON, PRN, AUX, COMn, LPTn, CLOCK$)
// answer access_denied: this program has none of them to give.
DosError open_file(std::string_view text, OpenMode mode, std::unique_ptr<File>& file);

} // namespace dos
