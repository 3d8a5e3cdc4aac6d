// run_program: a program file started by its DOS path, given the terminal.
//
// A program on a utility disk that is a disk image is a host program all the
// same, and expects to find its companion files in its current directory:
// the disk's whole tree (a floppy, 1.44 MB at most) is copied to a private
// host folder, the program runs there, and whatever it wrote or changed is
// copied back into the image, each file replaced whole, before the folder is
// removed. Files it deleted stay on the disk: a host program cannot remove
// a file of the user's disk behind the interpreter's back.
#include "dos/process/child.hpp"
#include "dos/services/command_journal.hpp"
#include "dos/services/dos.hpp"
#include "dos/drive/drive_table.hpp"
#include "dos/image/drive_tree.hpp"
#include "dos/folder/folder_drive.hpp"
#include "dos/image/mtools.hpp"
#include "dos/process/private_folder.hpp"
#include "pc/machine.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <system_error>

namespace {

// A private folder under TMPDIR, removed with everything in it at the end.
class ScratchFolder {
public:
    ScratchFolder()
    {
        if (const std::optional<std::string> folder = dos::make_private_folder("disk")) path_ = *folder;
        if (!path_.empty()) dos::note_private_folder(path_); // a fatal signal removes it too
    }
    ~ScratchFolder()
    {
        if (!path_.empty()) dos::forget_private_folder(path_);
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

int run_and_wait(int program_fd, const std::vector<std::string>& argv, int dir_fd)
{
    pc::present();
    if (pc::display()) pc::display()->suspend();
    dos::detail::ChildIo io;
    io.dir = dir_fd;
    const pid_t pid = dos::detail::spawn(program_fd, argv, io);
    const int status = pid < 0 ? -1 : dos::detail::wait_child(pid);
    if (pc::display()) pc::display()->resume();
    return status;
}

} // namespace

int16_t run_program(const char* path, const char* const* args)
{
    dos::Located where;
    if (dos::locate(path ? path : "", where) != dos::DosError::none || where.path.is_root()) {
        return static_cast<int16_t>(dos::journal_program(path, -1)); // missing
    }
    // The program sees the DOS path it was started by.
    std::vector<std::string> argv{path};
    if (args && args[0]) {
        for (const char* const* arg = args + 1; *arg; ++arg) argv.emplace_back(*arg);
    }

    if (where.path.drive == 0 && dos::disk_is_image()) {
        dos::FileInfo info;
        if (where.drive->stat(where.path, info) != dos::DosError::none || info.directory)
            return static_cast<int16_t>(dos::journal_program(path, -1));
        const ScratchFolder folder;
        dos::TreeSnapshot snapshot;
        std::shared_ptr<dos::FolderDrive> copy;
        dos::Fd program;
        std::string why;
        if (folder.path().empty() || dos::copy_tree_out(*where.drive, folder.path(), snapshot, &why) != dos::DosError::none ||
            !(copy = dos::FolderDrive::open(folder.path())) ||
            copy->program(where.path, program) != dos::DosError::none) {
            const int16_t status = static_cast<int16_t>(dos::journal_program(path, -1));
            if (!why.empty()) dos::journal_program_troubles({why});
            return status;
        }
        const int status = run_and_wait(program.get(), argv, copy->root_fd());
        // What it wrote goes back even when it failed: it may have saved a
        // setting first. Each file that does not fit is told, the others go back.
        std::vector<std::string> not_back;
        dos::copy_tree_back(*where.drive, folder.path(), snapshot, nullptr, &not_back);
        dos::journal_program(path, status);
        dos::journal_program_troubles(std::move(not_back));
        return static_cast<int16_t>(status);
    }

    dos::Fd program;
    if (where.drive->program(where.path, program) != dos::DosError::none) {
        return static_cast<int16_t>(dos::journal_program(path, -1)); // missing, or no file to run
    }
    return static_cast<int16_t>(dos::journal_program(path, run_and_wait(program.get(), argv, -1)));
}
