// The drive table: letters C..Y to drives, and the current directory (the
// utility disk) as the drive of a path without a letter. What every caller
// of the DOS layer goes through: a DOS path text in, a Drive and a DosPath out.
#pragma once
#include "dos/drive/drive.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace dos {

// The drive of a letter (either case), nullptr when none is mounted; 0 is the
// current directory, opened afresh on each call (it confines a path without
// a drive to the directory qb734 runs in).
std::shared_ptr<Drive> drive_of(char letter);

// Any kind of drive under a letter (a disk image, a test's); nullptr unmounts.
// Children see it only when its kind exports itself.
void mount_drive(char letter, std::shared_ptr<Drive> drive);

// The utility disk is a disk image (--disk, QB734_DISK), not a folder.
bool disk_is_image();

// The interpreter, before a command that changes an image drive: the image
// opened for writing under its lock until close_image_for_writing. in_use
// while another program (qb734, an emulator) holds it.
enum class ImageOpen { opened, in_use, failed };
ImageOpen open_image_for_writing(char letter, std::string& error);
void close_image_for_writing(char letter);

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
