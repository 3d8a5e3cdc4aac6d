// run_program: a program file started by its DOS path, given the terminal.
#include "dos/child.hpp"
#include "dos/command_journal.hpp"
#include "dos/dos.hpp"
#include "dos/host.hpp"
#include "pc/machine.hpp"

int16_t run_program(const char* path, const char* const* args)
{
    const std::optional<std::string> host = dos::host_path(path ? path : "");
    if (!host) return -1;
    std::vector<std::string> argv{*host};
    if (args && args[0]) {
        for (const char* const* arg = args + 1; *arg; ++arg) argv.emplace_back(*arg);
    }

    pc::present();
    if (pc::display()) pc::display()->suspend();
    const pid_t pid = dos::detail::spawn(*host, argv, {});
    const int status = pid < 0 ? -1 : dos::detail::wait_child(pid);
    if (pc::display()) pc::display()->resume();
    return static_cast<int16_t>(dos::journal_program(path, status));
}
