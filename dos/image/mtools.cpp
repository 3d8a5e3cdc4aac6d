/*
 * Runs mtools programs on one FAT volume and hands back what they printed. create makes a private
 * folder with a configuration file and a link to the image. run then starts a child that sees
 * little besides that folder, lets it write into unnamed files there, and reads them once it has
 * ended. The object owns the folder through dir_, where an empty string means there is nothing to
 * remove. The folder is also noted in a fixed table shared by the whole process, from which
 * remove_mtools_folders can delete it when destructors will not run.
 */
#include "dos/image/mtools.hpp"
#include "dos/process/private_folder.hpp"

#include "dos/process/fd.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <dirent.h>
#include <sys/syscall.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dos {
namespace {

// Every global setting that changes what the programs write or print.
constexpr std::string_view CONFIGURATION =
    "MTOOLS_NO_VFAT=1\n"
    "MTOOLS_LOWER_CASE=0\n"
    "MTOOLS_SKIP_CHECK=0\n"
    "MTOOLS_FAT_COMPATIBILITY=0\n"
    "MTOOLS_NAME_NUMERIC_TAIL=1\n"
    "MTOOLS_TWENTY_FOUR_HOUR_CLOCK=1\n"
    "MTOOLS_DOTTED_DIR=0\n"
    "MTOOLS_DATE_STRING=\"yyyy-mm-dd\"\n"
    "default_codepage=850\n";

// Reads by explicit offset from 0: the child wrote through a duplicate of this descriptor, which
// shares its file position, so a plain read would start at the end of the output. A read error
// ends the text with what was gathered so far.
std::string read_all(int fd)
{
    std::string text;
    char buffer[65536];
    off_t offset = 0;
    while (true) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

// An unnamed file in dir that vanishes with its last descriptor.
int unnamed_file(const std::string& dir)
{
    // On failure the -1 goes back as it is, and run tests for it. Close-on-exec keeps this
    // descriptor out of the program, which gets only the copies that dup2 puts at 1 and 2.
    return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// The private folders alive now, for a fatal signal to remove: fixed
// storage, so that the handler touches no heap.
struct LiveFolder {
    // Set only after path is filled in, so a handler that finds it true also finds a complete
    // path.
    std::atomic<bool> used{false};
    char path[PATH_MAX] = {};
};
// When all eight slots are taken, a further folder is not noted and only its owner removes it.
std::array<LiveFolder, 8> live_folders;

// Empties and removes the folder name in parent, and the folders in it, with
// system calls alone. Async-signal-safe. A pass that removes entries may miss
// some that the listing had not reached, so it lists again until none is left.
void remove_folder_at(int parent, const char* name, int depth)
{
    // O_NOFOLLOW makes the open fail when the name is a symbolic link, so the removal does not
    // wander into the folder a link points to.
    const Fd dir(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return;
    // The kernel's directory records begin with 64-bit fields, hence the alignment. The buffer is
    // small because each level of the recursion puts another one on the stack.
    alignas(8) char buffer[2048];
    for (int pass = 0; pass < 8; ++pass) {
        bool removed = false;
        lseek(dir.get(), 0, SEEK_SET);
        for (;;) {
            const long got = syscall(SYS_getdents64, dir.get(), buffer, sizeof buffer);
            if (got <= 0) break;
            // Records vary in length, so d_reclen leads to the next one. The step is taken before
            // the entry is looked at, which lets the continue below skip "." and ".." without
            // looping forever.
            for (long at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* entry_name = entry->d_name;
                if (entry_name[0] == '.' &&
                    (entry_name[1] == '\0' || (entry_name[1] == '.' && entry_name[2] == '\0')))
                    continue;
                // Unlinking without AT_REMOVEDIR takes files and links, so the link to the image
                // goes and the image stays. Linux answers EISDIR for a folder, which is then
                // emptied by recursion. The depth limit bounds the stack used.
                if (unlinkat(dir.get(), entry_name, 0) != 0 && errno == EISDIR && depth < 16)
                    remove_folder_at(dir.get(), entry_name, depth + 1);
                // Set for each entry tried, whether or not it went. With an entry that cannot be
                // removed, the limit of eight passes is what ends the outer loop.
                removed = true;
            }
        }
        if (!removed) break;
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

} // namespace

void note_private_folder(const std::string& dir)
{
    // The path and its closing NUL must fit in path, so a length of PATH_MAX is already one too
    // long.
    if (dir.size() >= PATH_MAX) return;
    for (LiveFolder& folder : live_folders) {
        if (folder.used) continue;
        std::memcpy(folder.path, dir.c_str(), dir.size() + 1);
        folder.used = true;
        return;
    }
}

void forget_private_folder(const std::string& dir)
{
    for (LiveFolder& folder : live_folders)
        if (folder.used && dir == folder.path) folder.used = false;
}

void remove_mtools_folders()
{
    // The exchange claims the slot in one step, so a second call, perhaps from another signal,
    // does not start on the same folder again.
    for (LiveFolder& folder : live_folders)
        if (folder.used.exchange(false)) remove_folder_at(AT_FDCWD, folder.path, 0);
}

std::string_view Mtools::configuration() { return CONFIGURATION; }

std::string mtools_name(std::string_view dos_name)
{
    // Plain ASCII reads the same in CP850 and UTF-8, so such names need no conversion. Where
    // conversion is not possible, the bytes go back unchanged.
    if (std::all_of(dos_name.begin(), dos_name.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
        return std::string(dos_name);
    iconv_t to_utf8 = iconv_open("UTF-8", "CP850");
    if (to_utf8 == reinterpret_cast<iconv_t>(-1)) return std::string(dos_name);
    std::string in(dos_name);
    // A UTF-8 character takes at most four bytes, so this is room enough for any name.
    std::string out(in.size() * 4, '\0');
    char* from = in.data();
    std::size_t from_left = in.size();
    char* to = out.data();
    std::size_t to_left = out.size();
    const bool converted = iconv(to_utf8, &from, &from_left, &to, &to_left) != static_cast<std::size_t>(-1);
    iconv_close(to_utf8);
    if (!converted) return std::string(dos_name);
    // iconv lowers to_left by what it wrote. For the two bytes 41h E5h the buffer has 8 bytes, 3
    // are written, 5 are left, and the name is cut to 3.
    out.resize(out.size() - to_left);
    return out;
}

std::optional<std::string> find_mtools_program(std::string_view program)
{
    // PATH first, then where the system's package puts them (a PATH that
    // leaves them out must not leave the image drive without its engine).
    const char* path = std::getenv("PATH");
    const std::string search =
        std::string(path != nullptr && *path != '\0' ? path : "") + ":/usr/local/bin:/usr/bin:/bin";
    std::string_view dirs = search;
    while (true) {
        const std::size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        // An empty element of PATH traditionally means the current directory. It is skipped here,
        // so a program lying there is not picked up by that route.
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + std::string(program);
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

std::optional<Mtools> Mtools::create(const std::string& image_path, uint64_t volume_offset, std::string& error,
                                     int image_fd)
{
    namespace fs = std::filesystem;
    // The path must be absolute because it may become the target of a link in the private folder,
    // and a relative target would be looked up from there.
    std::error_code ec;
    const fs::path image = fs::absolute(image_path, ec);
    // With the image open here its path is only a name for messages.
    struct stat opened {};
    if (image_fd >= 0 ? fstat(image_fd, &opened) != 0 || !S_ISREG(opened.st_mode)
                      : ec || !fs::is_regular_file(image, ec)) {
        error = "the image " + image_path + " is not a regular file";
        return std::nullopt;
    }
    const std::optional<std::string> folder = make_private_folder("mtools");
    if (!folder) {
        error = std::string("cannot make a private folder for mtools: ") + std::strerror(errno);
        return std::nullopt;
    }
    // From here on tools owns the folder, so each early return below removes it through the
    // destructor. It is noted before anything is put in it.
    Mtools tools;
    tools.dir_ = *folder;
    note_private_folder(tools.dir_);
    const std::string link = tools.dir_ + "/image";
    const std::string rc = tools.dir_ + "/mtoolsrc";
    Fd rc_fd(::open(rc.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    const bool written = rc_fd.valid() && write(rc_fd.get(), CONFIGURATION.data(), CONFIGURATION.size()) ==
                                              static_cast<ssize_t>(CONFIGURATION.size()) &&
                         rc_fd.close_now() == 0;
    // The open file itself where the system shows it, else the path.
    std::string target = image.string();
    // The link names this process by number, not as /proc/self: the child follows it, and "self"
    // would then mean the child. Device and inode are compared to make sure the name leads to the
    // open file.
    if (image_fd >= 0) {
        const std::string open_file = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(image_fd);
        struct stat by_path {};
        struct stat by_fd {};
        if (::stat(open_file.c_str(), &by_path) == 0 && fstat(image_fd, &by_fd) == 0 && by_path.st_ino == by_fd.st_ino &&
            by_path.st_dev == by_fd.st_dev)
            target = open_file;
    }
    if (image_fd >= 0 && target == image.string()) {
        error = "cannot reach the open image " + image_path + " through /proc";
        return std::nullopt; // never the path instead: it may name another file by now
    }
    if (!written || symlink(target.c_str(), link.c_str()) != 0) {
        error = std::string("cannot set up the private mtools folder: ") + std::strerror(errno);
        return std::nullopt; // the destructor removes what was made
    }
    // mtools reads the number after "@@" as a byte offset. A partition that starts at sector 63
    // gives "image@@32256", from 63 * 512.
    tools.image_argument_ = link + "@@" + std::to_string(volume_offset);
    return tools;
}

// remove_all deletes the link itself and does not follow it, so the image is untouched. Errors are
// ignored, as a destructor has nobody to tell.
Mtools::~Mtools()
{
    if (dir_.empty()) return;
    forget_private_folder(dir_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

Mtools::Mtools(Mtools&& other) noexcept
    : dir_(std::move(other.dir_)), image_argument_(std::move(other.image_argument_))
{
    // A moved-from string may still hold text. Without this clear, the destructor of the emptied
    // object could remove the folder that now belongs to the new one.
    other.dir_.clear();
}

Mtools& Mtools::operator=(Mtools&& other) noexcept
{
    if (this != &other) {
        this->~Mtools();
        dir_ = std::move(other.dir_);
        image_argument_ = std::move(other.image_argument_);
        other.dir_.clear();
    }
    return *this;
}

MtoolsResult Mtools::run(std::string_view program, const std::vector<std::string>& arguments) const
{
    MtoolsResult result;
    const std::optional<std::string> executable = find_mtools_program(program);
    if (!executable) {
        result.err = std::string(program) + " was not found: install mtools";
        return result;
    }
    Fd out(unnamed_file(dir_));
    Fd err(unnamed_file(dir_));
    Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (out.get() < 0 || err.get() < 0 || null.get() < 0) {
        result.err = std::string("cannot capture the output of ") + std::string(program);
        return result;
    }

    // Everything is built before fork: the child only calls async-signal-safe functions.
    std::vector<std::string> argv_text{std::string(program), "-i", image_argument_};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of argv_text, which must not grow or change until the
    // child has called execve. The same holds for envp and env_text.
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const char* path = std::getenv("PATH");
    const char* tz = std::getenv("TZ");
    std::vector<std::string> env_text{
        "PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
        "HOME=" + dir_,
        "MTOOLSRC=" + dir_ + "/mtoolsrc",
        // UTF-8, so that names with letters above 7Fh reach the disk's code
        // page; without that locale such names are out of reach, as before.
        "LC_ALL=C.UTF-8",
    };
    if (tz != nullptr) env_text.push_back("TZ=" + std::string(tz));
    // Turns each configuration line into an environment entry. Quotes are dropped because nobody
    // parses them there: MTOOLS_DATE_STRING="yyyy-mm-dd" becomes MTOOLS_DATE_STRING=yyyy-mm-dd.
    for (std::string_view rest = CONFIGURATION; !rest.empty();) {
        const std::size_t newline = rest.find('\n');
        std::string line(rest.substr(0, newline));
        line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
        env_text.push_back(line);
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    }
    std::vector<char*> envp;
    for (std::string& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        result.err = std::string("cannot start ") + std::string(program) + ": " + std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        setpgid(0, 0);
        if (dup2(null.get(), 0) < 0 || dup2(out.get(), 1) < 0 || dup2(err.get(), 2) < 0) _exit(127);
        execve(executable->c_str(), argv.data(), envp.data());
        // _exit, not exit: the child shares copies of the parent's unflushed buffers and exit
        // handlers, which must not run twice.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.err = std::string("lost ") + std::string(program);
            return result;
        }
    }
    // 127 is the child's own code for a failed dup2 or execve, so it counts as not started. A
    // program ended by a signal did start, but its status of -1 keeps ok() false.
    result.started = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_all(out.get());
    result.err = read_all(err.get());
    return result;
}

} // namespace dos
