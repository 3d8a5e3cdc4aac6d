// The program's own temporary files and child on the way out by a signal.
// Everything the handler touches is fixed storage and atomics.
#include "dos/child.hpp"
#include "dos/drive_table.hpp"
#include "dos/host.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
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
};

// The program holds at most two at a time (the interpreter self-test's pair).
std::array<HeldFile, 4> held_files;

void wait_a_while_for(pid_t pid)
{
    constexpr int checks = 300; // 3 s
    const timespec pause{0, 10'000'000};
    for (int i = 0; i < checks; ++i) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) return;
        nanosleep(&pause, nullptr);
    }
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

} // namespace

void hold_temporary_file(const char* dos_path)
{
    Fd folder;
    std::string name;
    FileId id;
    if (!host_location(dos_path, folder, name, id)) return;
    for (HeldFile& file : held_files) {
        if (file.used) continue;
        std::memcpy(file.host_name, name.c_str(), name.size() + 1);
        file.id = id;
        file.folder = folder.release();
        file.used = true;
        return;
    }
}

void release_temporary_file(const char* dos_path)
{
    Fd folder;
    std::string name;
    FileId id;
    if (!host_location(dos_path, folder, name, id)) return;
    for (HeldFile& file : held_files) {
        if (!file.used || !(file.id == id) || name != file.host_name) continue;
        // Whoever turns used off owns the descriptor: this, or the signal handler.
        if (file.used.exchange(false)) close(file.folder);
    }
}

void clean_up_after_signal(int signal_number)
{
    if (const pid_t child = detail::running_child(); child > 0) {
        const bool ends_programs = signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP ||
                                   signal_number == SIGQUIT;
        kill(child, ends_programs ? signal_number : SIGTERM);
        wait_a_while_for(child);
    }
    remove_held_temporary_files();
}

void remove_held_temporary_files()
{
    for (HeldFile& file : held_files) {
        if (!file.used.exchange(false)) continue;
        unlinkat(file.folder, file.host_name, 0);
        close(file.folder);
    }
}

} // namespace dos
