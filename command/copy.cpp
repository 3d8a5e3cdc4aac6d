// COPY: binary (or /A text) copies that replace the destination atomically.
#include "command/commands.hpp"
#include "command/console.hpp"
#include "command/held_signals.hpp"
#include "command/matches.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace command {
namespace {

constexpr char CTRL_Z = 0x1A;

struct FileArg {
    std::string text;
    char mode = 0; // 'A', 'B', or 0 when no switch applies
};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close_now(); }
    int get() const { return fd_; }
    int close_now()
    {
        const int result = fd_ >= 0 ? close(fd_) : 0;
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// The message DOS gives for a failed write or creation.
std::string_view write_message(int error)
{
    if (error == ENOSPC || error == EFBIG || error == EDQUOT) return "Insufficient disk space";
    if (error == ENOENT || error == ENOTDIR) return "Path not found";
    return "File creation error";
}

bool write_all(int fd, const char* data, std::size_t count)
{
    while (count > 0) {
        const ssize_t done = write(fd, data, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (done == 0) errno = EIO;
            return false;
        }
        data += done;
        count -= static_cast<std::size_t>(done);
    }
    return true;
}

// Appends one source to the open destination; text mode stops at Ctrl-Z.
bool append_source(int out, const Match& source, char mode, std::string_view& message)
{
    Fd in(open(source.host_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        message = "Read error";
        return false;
    }
    char buffer[16384];
    for (;;) {
        ssize_t got = read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            message = "Read error";
            return false;
        }
        if (got == 0) return true;
        bool end = false;
        if (mode == 'A') {
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] == CTRL_Z) {
                    got = i;
                    end = true;
                    break;
                }
            }
        }
        if (!write_all(out, buffer, static_cast<std::size_t>(got))) {
            message = write_message(errno);
            return false;
        }
        if (end) return true;
    }
}

mode_t new_file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Writes the sources into a temporary file beside dest, flushes it to the
// disk, then renames it over dest: a failure leaves the old dest whole.
bool copy_to(const std::vector<std::pair<Match, char>>& sources, const std::string& dest, char dest_mode,
             std::string_view& message)
{
    const std::size_t slash = dest.rfind('/');
    const std::string dir = slash == 0 ? "/" : dest.substr(0, slash);
    std::string temp = dir + (dir == "/" ? "" : "/") + ".qbcopy-XXXXXX"; // no DOS name can spell it
    // A signal while the temporary file exists ends the interpreter only once it is renamed or removed.
    const HeldSignals held;
    Fd out(mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0) {
        message = write_message(errno);
        return false;
    }
    bool ok = true;
    for (const auto& [source, mode] : sources) {
        ok = append_source(out.get(), source, mode, message);
        if (!ok) break;
    }
    if (ok && dest_mode == 'A' && !write_all(out.get(), &CTRL_Z, 1)) {
        message = write_message(errno);
        ok = false;
    }
    struct stat old {};
    const mode_t mode = stat(dest.c_str(), &old) == 0 ? (old.st_mode & 07777) : new_file_mode();
    if (ok && (fchmod(out.get(), mode) != 0 || fsync(out.get()) != 0 || out.close_now() != 0)) {
        message = write_message(errno);
        ok = false;
    }
    if (ok && std::rename(temp.c_str(), dest.c_str()) != 0) {
        message = write_message(errno);
        ok = false;
    }
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    Fd dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() >= 0) fsync(dir_fd.get()); // the new name on the disk too
    return true;
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int finish(int copied, bool failed)
{
    char text[48];
    std::snprintf(text, sizeof text, "%9d file(s) copied", copied);
    say(text);
    return failed || copied == 0 ? 1 : 0;
}

// The message for an argument that names no usable path; empty when it does.
std::string_view path_message(dos::PathError error)
{
    return error == dos::PathError::invalid_drive ? "Invalid drive specification" : "";
}

} // namespace

int copy_command(const Line& line)
{
    // /A and /B apply to the file before them and to every file behind them.
    std::vector<FileArg> files;
    char current = 0;
    for (const Word& word : line.words) {
        if (!word.is_switch) {
            files.push_back({word.text, current});
            continue;
        }
        const std::string name = upper(word.text);
        if (name == "/A" || name == "/B") {
            current = name[1];
            if (!files.empty()) files.back().mode = current;
        } else if (name != "/V" && name != "/Y" && name != "/-Y") {
            say("Invalid switch - " + name);
            return 1;
        }
    }
    if (files.empty()) {
        say("Required parameter missing");
        return 1;
    }
    if (files.size() > 2) {
        say("Too many parameters");
        return 1;
    }
    const FileArg source_arg = files[0];
    const FileArg dest_arg = files.size() == 2 ? files[1] : FileArg{".", 0};

    const Expansion sources = expand_files(source_arg.text, true);
    if (!path_message(sources.error).empty()) {
        say(path_message(sources.error));
        return 1;
    }
    if (sources.files.empty()) {
        say("File not found - " + upper(source_arg.text));
        return finish(0, true);
    }

    dos::PathError dest_error = dos::PathError::none;
    const std::optional<std::string> dest = dos::host_path(dest_arg.text, &dest_error);
    if (dest_error == dos::PathError::invalid_drive) {
        say("Invalid drive specification");
        return 1;
    }
    if (!dest) {
        say("Path not found");
        return finish(0, true);
    }
    const char dest_mode = dest_arg.mode;

    if (!is_directory(*dest)) {
        // One destination file for every source: DOS joins them.
        std::vector<std::pair<Match, char>> parts;
        for (const Match& source : sources.files) {
            if (same_file(source.host_path, *dest)) {
                say("File cannot be copied onto itself");
                return finish(0, true);
            }
            parts.emplace_back(source, source_arg.mode);
        }
        if (sources.pattern) {
            for (const Match& source : sources.files) say(source.dos_name);
        }
        std::string_view message;
        if (!copy_to(parts, *dest, dest_mode, message)) {
            say(message);
            return finish(0, true);
        }
        return finish(1, false);
    }

    int copied = 0;
    bool failed = false;
    for (const Match& source : sources.files) {
        dos::PathError error = dos::PathError::none;
        const std::optional<std::string> target = dos::host_path(join_dos(dest_arg.text, source.dos_name), &error);
        if (sources.pattern) say(source.dos_name);
        std::string_view message;
        if (!target) {
            message = "Path not found";
        } else if (same_file(source.host_path, *target)) {
            message = "File cannot be copied onto itself";
        } else if (copy_to({{source, source_arg.mode}}, *target, dest_mode, message)) {
            ++copied;
            continue;
        }
        say(message);
        failed = true;
    }
    return finish(copied, failed);
}

} // namespace command
