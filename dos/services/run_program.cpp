// run_program: a program file started by its DOS path, given the terminal.
// Where it runs (a host copy of an image's tree, say) is its drive's business.
#include "dos/process/child.hpp"
#include "dos/services/command_journal.hpp"
#include "dos/image/image_drive.hpp"
#include "dos/services/dos.hpp"
#include "dos/drive/drive_table.hpp"
#include "pc/machine.hpp"

namespace {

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
    const int status = where.drive->run_program(
        where.path, [&argv](int program_fd, int folder_fd) { return run_and_wait(program_fd, argv, folder_fd); });
    dos::journal_program(path, status);
    // What it wrote by plain names is not followed on any kind of drive.
    if (status >= 0) dos::journal_program_ran_in(where.drive->place());
    // From a disk image's copy: what kept it from starting, or the files it
    // wrote that could not be put back.
    if (auto* image = dynamic_cast<dos::ImageDrive*>(where.drive.get())) dos::journal_program_troubles(image->take_program_troubles());
    return static_cast<int16_t>(status);
}
