/*
 * Moves a file's contents to or from a string in a loop of plain system calls that goes on after a
 * short transfer or an interrupted one.
 */
#include "dos/process/whole_file.hpp"

#include "dos/process/fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace dos {

bool read_whole_file(const std::string& path, std::string& bytes)
{
    // Cleared before the open, so a failed open leaves it empty; a later read error leaves what
    // was read so far.
    bytes.clear();
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

bool write_whole_file(const std::string& path, const std::string& bytes)
{
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return false;
        done += static_cast<std::size_t>(put);
    }
    // Closed here and not by the destructor, which drops the result of close().
    return fd.close_now() == 0;
}

} // namespace dos
