// run_program: a program file started by its DOS path, given the terminal.
#include "dos/child.hpp"
#include "dos/command_journal.hpp"
#include "dos/dos.hpp"
#include "dos/drive_table.hpp"
#include "pc/machine.hpp"

int16_t run_program(const char* path, const char* const* args)
{
    dos::Located where;
    dos::Fd program;
    if (dos::locate(path ? path : "", where) != dos::DosError::none || where.path.is_root() ||
        where.drive->program(where.path, program) != dos::DosError::none) {
        return static_cast<int16_t>(dos::journal_program(path, -1)); // missing, or no file to run
    }
    // The program sees the DOS path it was started by.
    std::vector<std::string> argv{path};
    if (args && args[0]) {
        for (const char* const* arg = args + 1; *arg; ++arg) argv.emplace_back(*arg);
    }

    pc::present();
    if (pc::display()) pc::display()->suspend();
    const pid_t pid = dos::detail::spawn(program.get(), argv, {});
    const int status = pid < 0 ? -1 : dos::detail::wait_child(pid);
    if (pc::display()) pc::display()->resume();
    return static_cast<int16_t>(dos::journal_program(path, status));
}
