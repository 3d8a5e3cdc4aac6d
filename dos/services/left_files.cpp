// The notes of files left behind: one line each,
// "PATH\tROOT-DEVICE\tROOT-NODE\tDEVICE\tNODE\tSIZE\tTIME" (the drive's root, then
// the file), read and rewritten whole under the note file's lock: two runs on
// two drives C: may change them at once, and each leaves the other's alone.
#include "dos/services/left_files.hpp"
#include "dos/drive/drive_table.hpp"
#include "dos/process/fd.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dos {
namespace {

struct Note {
    std::string path; // canonical, with its drive letter: C:\QB8@Z.M5Q
    FileId root;      // of the drive's root folder (or image), which the letter may not name next time
    FileId id;
    std::uint64_t size = 0;
    long long modified = 0;
};

std::vector<std::string> lines_now;

std::optional<std::string> notes_folder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/') return std::string(state) + "/qb734";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.local/state/qb734";
    return std::nullopt;
}

// Makes each missing folder on the way, for the user alone.
bool make_folders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// The note file, open and locked; invalid when there is none (and create is false) or it cannot be had.
Fd open_notes(bool create)
{
    const std::optional<std::string> folder = notes_folder();
    if (!folder || (create && !make_folders(*folder))) return Fd();
    const std::string file = *folder + "/left-files";
    Fd fd(open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600));
    if (fd.valid() && flock(fd.get(), LOCK_EX) != 0) return Fd();
    return fd;
}

std::vector<Note> read_notes(int fd)
{
    std::string text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    // One note a line: the path, a tab, then six numbers apart by tabs.
    // (Parsed by hand: the C++ streams would bring their locale set-up into qb734.)
    std::vector<Note> notes;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        Note note;
        note.path = std::string(line.substr(0, tab));
        const char* at = line.data() + tab;
        const char* const stop = line.data() + line.size();
        auto number = [&](auto& value) {
            while (at < stop && (*at == '\t' || *at == ' ')) ++at;
            const auto [next, failed] = std::from_chars(at, stop, value);
            at = next;
            return failed == std::errc();
        };
        if (number(note.root.device) && number(note.root.node) && number(note.id.device) && number(note.id.node) &&
            number(note.size) && number(note.modified))
            notes.push_back(std::move(note));
    }
    return notes;
}

void write_notes(int fd, const std::vector<Note>& notes)
{
    std::string text;
    for (const Note& n : notes) {
        text += n.path + '\t' + std::to_string(n.root.device) + '\t' + std::to_string(n.root.node) + '\t' +
                std::to_string(n.id.device) + '\t' + std::to_string(n.id.node) + '\t' +
                std::to_string(n.size) + '\t' + std::to_string(n.modified) + '\n';
    }
    // Written over the old notes, never after emptying them: a run killed
    // meanwhile leaves the old notes or the new, then at worst empty lines.
    const std::size_t length = text.size();
    struct stat st {};
    if (fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) > length)
        text.append(static_cast<std::size_t>(st.st_size) - length, '\n');
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
    if (ftruncate(fd, static_cast<off_t>(length)) != 0) return;
    fsync(fd);
}

// The canonical DOS path with its drive letter, as the notes and the lines name it.
std::string shown(const Located& where)
{
    std::string text(1, where.path.drive ? where.path.drive : '?');
    text += ":";
    for (const std::string& part : where.path.components) text += "\\" + part;
    return text;
}

std::optional<FileId> root_of(const Located& where)
{
    FileId root;
    DosPath path;
    path.drive = where.path.drive;
    if (where.drive->identity(path, root) != DosError::none) return std::nullopt;
    return root;
}

// What the drive says of the file at where now; nullopt when no file is there.
std::optional<Note> as_it_is(const Located& where)
{
    FileInfo info;
    Note note;
    const std::optional<FileId> root = root_of(where);
    if (!root) return std::nullopt;
    note.root = *root;
    if (where.drive->stat(where.path, info) != DosError::none || info.directory ||
        where.drive->identity(where.path, note.id) != DosError::none)
        return std::nullopt;
    note.path = shown(where);
    note.size = info.size;
    note.modified = static_cast<long long>(info.modified);
    return note;
}

// Why a removal failed, as the host told it where it did (a folder drive).
std::string reason(DosError error, int host_error)
{
    return host_error != 0 ? std::strerror(host_error) : std::string(message(error));
}

bool locate_file(const char* dos_path, Located& where)
{
    return dos_path && locate(dos_path, where) == DosError::none && !where.path.is_root() && where.path.drive != 0;
}

// Puts note in the notes in place of any of its path on its drive (nullopt:
// only takes that out).
void change_notes(const std::string& path, const FileId& root, const std::optional<Note>& note, bool create)
{
    const Fd fd = open_notes(create);
    if (!fd.valid()) return;
    std::vector<Note> notes = read_notes(fd.get());
    const std::size_t erased = std::erase_if(notes, [&](const Note& n) { return n.path == path && n.root == root; });
    if (!note && erased == 0) return; // nothing noted of it: nothing to write
    if (note) notes.push_back(*note);
    write_notes(fd.get(), notes);
}

} // namespace

void note_own_file(const char* dos_path)
{
    Located where;
    if (!locate_file(dos_path, where)) return;
    if (const std::optional<Note> note = as_it_is(where)) change_notes(note->path, note->root, note, true);
}

void note_file_to_be_made(const char* dos_path, std::uint64_t most_bytes)
{
    Located where;
    if (!locate_file(dos_path, where)) return;
    const std::optional<FileId> root = root_of(where);
    if (!root) return;
    Note note;
    note.path = shown(where);
    note.root = *root;
    note.id = FileId{}; // not known until it is made
    note.size = most_bytes;
    note.modified = static_cast<long long>(std::time(nullptr));
    change_notes(note.path, note.root, note, true);
}

bool remove_own_file(const char* dos_path)
{
    Located where;
    if (!locate_file(dos_path, where)) return false;
    const std::optional<Note> before = as_it_is(where);
    errno = 0;
    const DosError error = before ? where.drive->remove(where.path) : DosError::none;
    const int host_error = errno;
    if (error == DosError::none || error == DosError::file_not_found) {
        if (const std::optional<FileId> root = root_of(where)) change_notes(shown(where), *root, std::nullopt, false);
        return true;
    }
    change_notes(before->path, before->root, before, true);
    lines_now.push_back("qb734: " + before->path + ", a file of the program's own, could not be removed (" +
                        reason(error, host_error) + "); the next run removes it\n");
    return false;
}

std::vector<std::string> remove_files_left_before()
{
    std::vector<std::string> told;
    const Fd fd = open_notes(false);
    if (!fd.valid()) return told;
    const std::vector<Note> notes = read_notes(fd.get());
    if (notes.empty()) return told; // the usual start: nothing to do, nothing to write
    std::vector<Note> kept;
    for (const Note& note : notes) {
        Located where;
        const DosError located = locate(note.path, where);
        const std::optional<FileId> root = located == DosError::none ? root_of(where) : std::nullopt;
        if (located == DosError::invalid_drive || (root && !(*root == note.root))) {
            kept.push_back(note); // its drive is not mounted this time, or the letter names another
            continue;
        }
        if (where.path.is_root()) continue;
        const std::optional<Note> now = as_it_is(where);
        if (!now) continue;
        const bool to_be_made = note.id == FileId{}; // noted before it was made
        const bool same = to_be_made ? now->size <= note.size && now->modified + 2 >= note.modified
                                     : now->id == note.id && now->size == note.size && now->modified == note.modified;
        if (!same) continue;
        errno = 0;
        if (const DosError error = where.drive->remove(where.path); error != DosError::none) {
            kept.push_back(note);
            told.push_back("qb734: " + note.path + ", left behind by an earlier run, still cannot be removed (" +
                           reason(error, errno) + ")\n");
            continue;
        }
        told.push_back("qb734: removed " + note.path + ", left behind by an earlier run\n");
    }
    if (kept.size() != notes.size()) write_notes(fd.get(), kept);
    return told;
}

void tell_unproven_file_removed(const char* dos_path)
{
    Located where;
    if (!locate_file(dos_path, where)) return;
    lines_now.push_back("qb734: " + shown(where) +
                        " was there before this run, not known as a file of the program's own; its check of the "
                        "interpreter removed it\n");
}

std::vector<std::string> left_file_lines() { return lines_now; }

} // namespace dos
