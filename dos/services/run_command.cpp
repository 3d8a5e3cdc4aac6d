// run_command: one line through the command interpreter, its output written
// on the emulated screen as BIOS teletype output.
#include "dos/names/ascii.hpp"
#include "dos/process/child.hpp"
#include "dos/services/command_journal.hpp"
#include "dos/services/dos.hpp"
#include "dos/drive/host.hpp"
#include "pc/machine.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace dos {
namespace {

// "command.com" in dir, case-blind: the exact name first, then sorted order.
std::optional<std::string> interpreter_in(const std::string& dir)
{
    constexpr std::string_view NAME = "command.com";
    struct DirCloser {
        void operator()(DIR* d) const { closedir(d); }
    };
    std::unique_ptr<DIR, DirCloser> handle(opendir(dir.c_str()));
    if (!handle) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(handle.get())) {
        if (same_ignoring_case(entry->d_name, NAME)) names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end(), [NAME](const std::string& a, const std::string& b) {
        if ((a == NAME) != (b == NAME)) return a == NAME;
        return a < b;
    });
    for (const std::string& name : names) {
        const std::string path = (dir.back() == '/' ? dir : dir + "/") + name;
        if (detail::is_executable_file(path)) return path;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> find_interpreter()
{
    // Only a host path, never a DOS one (C:\COMMAND.COM would be taken relative to here).
    if (const char* comspec = std::getenv("COMSPEC"); comspec && comspec[0] == '/' && detail::is_executable_file(comspec)) {
        return std::string(comspec);
    }
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) {
        if (std::optional<std::string> found = interpreter_in(cwd)) return found;
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t cut = rest.find(':');
        const std::string dir(rest.substr(0, cut));
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        if (dir.empty()) continue; // the current directory was searched already
        if (std::optional<std::string> found = interpreter_in(dir)) return found;
    }
    return std::nullopt;
}

} // namespace dos

int16_t run_command(const char* line)
{
    const std::optional<std::string> interpreter = dos::find_interpreter();
    if (!interpreter || !line) return -1;

    dos::detail::Fd null_input(open("/dev/null", O_RDONLY | O_CLOEXEC));
    int output_pipe[2];
    if (null_input.get() < 0 || pipe2(output_pipe, O_CLOEXEC) != 0) return -1;
    dos::detail::Fd output_read(output_pipe[0]);
    dos::detail::Fd output_write(output_pipe[1]);

    // In the journal before the child exists: a signal that comes once it
    // runs finds its line there.
    dos::journal_command_started(line);
    const pid_t pid = dos::detail::spawn(*interpreter, {*interpreter, "/c", line},
                                         {null_input.get(), output_write.get(), output_write.get()});
    output_write.reset(); // the child's copies alone keep the pipe open
    if (pid < 0) {
        dos::journal_command_not_started(line);
        // Told once for each interpreter: every line after would say the same.
        static std::string told;
        if (told != *interpreter) {
            dos::journal_note("the interpreter " + *interpreter +
                              " could not be executed (it is not a program of this host?): no line was carried out");
            told = *interpreter;
        }
        return -1;
    }

    unsigned char buffer[4096];
    for (;;) {
        const ssize_t got = read(output_read.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) pc::bios_teletype(buffer[i]);
        pc::present();
    }
    return static_cast<int16_t>(dos::journal_command_line(line, dos::detail::wait_child(pid)));
}
