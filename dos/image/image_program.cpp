// A program on a disk image is a host program all the same. From the
// utility disk it expects its companion files in its current directory:
// the disk's whole tree (a floppy, 1.44 MB at most) is copied to a private
// host folder, the program runs there, and whatever it wrote or changed is
// copied back into the image, each file replaced whole, before the folder is
// removed. Files it deleted stay on the disk: a host program cannot remove
// a file of the user's disk behind the interpreter's back.
#include "dos/image/drive_tree.hpp"
#include "dos/image/image_drive.hpp"

namespace dos {

int ImageDrive::run_program(const DosPath& path, const ProgramStart& start)
{
    if (!programs_in_tree_copy_) return Drive::run_program(path, start);
    return run_program_in_tree_copy(*this, path, start);
}

} // namespace dos
