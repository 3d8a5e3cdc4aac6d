// The program's own temporary files and child on the way out by a signal.
// Everything the handler touches is fixed storage and atomics.
#include "dos/process/child.hpp"
#include "dos/drive/drive_table.hpp"
#include "dos/drive/host.hpp"
#include "dos/image/mtools.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dos {
namespace {

// The folder's descriptor and the host name in it: unlinkat alone removes
// it, whatever became of the folder's path since.
struct HeldFile {
    std::atomic<bool> used{false};
    int folder = -1;
    char host_name[NAME_MAX + 1] = {};
    FileId id{}; // of the folder, with the name: how release finds it again
    // On a drive with no host name for its files (a disk image) the file is
    // removed by the interpreter, "del PATH", started from the handler by
    // fork and execve alone: both are async-signal-safe, and the argument
    // vector is built here beforehand. The interpreter is handed the drive
    // as every interpreter is, and changes an image only with the
    // termination signals held; a signal reaches this handler only between
    // two changes.
    bool through_interpreter = false;
    char interpreter[PATH_MAX] = {};
    char line[96] = {};
};

constexpr std::string_view DEL = "del ";

// The program holds at most two at a time (the interpreter self-test's pair).
std::array<HeldFile, 4> held_files;

// The child's exit status (128 + a signal), or -1 when it did not end in time.
int wait_a_while_for(pid_t pid)
{
    constexpr int checks = 300; // 3 s
    const timespec pause{0, 10'000'000};
    for (int i = 0; i < checks; ++i) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        if (done < 0 && errno != EINTR) return -1;
        nanosleep(&pause, nullptr);
    }
    return -1;
}

// Where a DOS path lies on the host: false for a drive that cannot say.
bool host_location(const char* dos_path, Fd& folder, std::string& host_name, FileId& id)
{
    Located where;
    if (locate(dos_path ? dos_path : "", where) != DosError::none || where.path.is_root()) return false;
    if (!where.drive->host_location(where.path, folder, host_name) || host_name.size() > NAME_MAX) return false;
    struct stat st {};
    if (fstat(folder.get(), &st) != 0) return false;
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

// Removes a file of a disk image by the interpreter. Async-signal-safe.
void remove_through_interpreter(HeldFile& file)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        char slash_c[] = "/c";
        char* argv[] = {file.interpreter, slash_c, file.line, nullptr};
        execve(file.interpreter, argv, environ);
        _exit(127);
    }
    if (pid > 0) wait_a_while_for(pid);
}

bool hold_through_interpreter(const char* dos_path)
{
    Located where;
    if (!dos_path || locate(dos_path, where) != DosError::none || where.path.is_root()) return false;
    const std::optional<std::string> interpreter = find_interpreter();
    if (!interpreter || interpreter->size() >= PATH_MAX || DEL.size() + std::strlen(dos_path) >= sizeof HeldFile::line)
        return false;
    for (HeldFile& file : held_files) {
        if (file.used) continue;
        std::memcpy(file.interpreter, interpreter->c_str(), interpreter->size() + 1);
        std::memcpy(file.line, DEL.data(), DEL.size());
        std::memcpy(file.line + DEL.size(), dos_path, std::strlen(dos_path) + 1);
        file.through_interpreter = true;
        file.used = true;
        return true;
    }
    return false;
}

} // namespace

void hold_temporary_file(const char* dos_path)
{
    Fd folder;
    std::string name;
    FileId id;
    if (!host_location(dos_path, folder, name, id)) {
        hold_through_interpreter(dos_path);
        return;
    }
    for (HeldFile& file : held_files) {
        if (file.used) continue;
        std::memcpy(file.host_name, name.c_str(), name.size() + 1);
        file.id = id;
        file.folder = folder.release();
        file.through_interpreter = false;
        file.used = true;
        return;
    }
}

void release_temporary_file(const char* dos_path)
{
    Fd folder;
    std::string name;
    FileId id;
    if (!host_location(dos_path, folder, name, id)) {
        for (HeldFile& file : held_files) {
            if (!file.used || !file.through_interpreter || !dos_path || DEL.size() + std::strlen(dos_path) >= sizeof file.line ||
                std::strcmp(file.line + DEL.size(), dos_path) != 0)
                continue;
            file.used.exchange(false);
        }
        return;
    }
    for (HeldFile& file : held_files) {
        if (!file.used || file.through_interpreter || !(file.id == id) || name != file.host_name) continue;
        // Whoever turns used off owns the descriptor: this, or the signal handler.
        if (file.used.exchange(false)) close(file.folder);
    }
}

int clean_up_after_signal(int signal_number)
{
    int ended = -1;
    if (const pid_t child = detail::running_child(); child > 0) {
        const bool ends_programs = signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP ||
                                   signal_number == SIGQUIT;
        kill(child, ends_programs ? signal_number : SIGTERM);
        ended = wait_a_while_for(child);
    }
    remove_held_temporary_files();
    remove_mtools_folders(); // the image drives' private folders on the host
    return ended;
}

void remove_held_temporary_files()
{
    for (HeldFile& file : held_files) {
        if (!file.used.exchange(false)) continue;
        if (file.through_interpreter) {
            remove_through_interpreter(file);
            continue;
        }
        unlinkat(file.folder, file.host_name, 0);
        close(file.folder);
    }
}

} // namespace dos
