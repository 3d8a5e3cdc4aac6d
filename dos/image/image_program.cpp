// A program on a disk image is a host program all the same. From the
// utility disk it expects its companion files in its current directory:
// the disk's whole tree (a floppy, 1.44 MB at most) is copied to a private
// host folder, the program runs there, and whatever it wrote or changed is
// copied back into the image, each file replaced whole, before the folder is
// removed. Files it deleted stay on the disk: a host program cannot remove
// a file of the user's disk behind the interpreter's back.
#include "dos/folder/folder_drive.hpp"
#include "dos/image/drive_tree.hpp"
#include "dos/image/image_drive.hpp"

#include <utility>

namespace dos {

std::vector<std::string> ImageDrive::take_program_troubles() { return std::exchange(program_troubles_, {}); }

int ImageDrive::run_program(const DosPath& path, const ProgramStart& start)
{
    if (!programs_in_tree_copy_) return Drive::run_program(path, start);
    FileInfo info;
    if (stat(path, info) != DosError::none || info.directory) return -1;
    const TreeCopyFolder folder;
    TreeSnapshot snapshot;
    std::unique_ptr<FolderDrive> copy;
    Fd program;
    program_troubles_.clear();
    std::string why;
    if (folder.path().empty() || copy_tree_out(*this, folder.path(), snapshot, &why) != DosError::none ||
        !(copy = FolderDrive::open(folder.path())) || copy->program(path, program) != DosError::none) {
        if (!why.empty()) program_troubles_.push_back(why);
        return -1;
    }
    const int status = start(program.get(), copy->root_fd());
    // What it wrote goes back even when it failed: it may have saved a
    // setting first. Each file that does not fit is told, the others go back.
    copy_tree_back(*this, folder.path(), snapshot, nullptr, &program_troubles_);
    return status;
}

} // namespace dos
