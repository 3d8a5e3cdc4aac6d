/*
 * Copies a drive's whole file tree into a host folder and back through the Drive interface, so
 * that a host program can work on plain files. Copying out records a size and a digest for each
 * file in a snapshot. Copying back walks the host folder anew and writes to the drive the files
 * that the snapshot lacks or that no longer match it, so both directions must use the same
 * snapshot and the same relative names. Running a program chains these steps: check it, make the
 * folder, copy out, run, copy back, and remove the folder last.
 */
#include "dos/image/drive_tree.hpp"
#include "dos/process/whole_file.hpp"

#include "dos/drive/host.hpp"
#include "dos/folder/folder_drive.hpp"
#include "dos/image/image_drive.hpp"
#include "dos/image/mtools.hpp"
#include "dos/process/private_folder.hpp"
#include "dos/process/fd.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dos {
namespace {

namespace fs = std::filesystem;

// FNV-1a: enough to tell a changed file from an unchanged one of the same size.
std::uint64_t digest_of(const std::string& bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // The cast keeps bytes from 80h up from being sign-extended, which would flip the upper 56
    // bits of the hash as well.
    for (char ch : bytes) hash = (hash ^ static_cast<unsigned char>(ch)) * 0x100000001b3ull;
    return hash;
}

DosError read_whole(Drive& drive, const DosPath& path, std::string& bytes)
{
    std::unique_ptr<File> file;
    // A failed open returns before bytes is cleared; a failed read later leaves the part read so
    // far in it.
    if (const DosError error = drive.open(path, OpenMode::read, file); error != DosError::none) return error;
    bytes.clear();
    char buffer[65536];
    long got = 0;
    while ((got = file->read(buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
    if (got < 0) return DosError::io_error;
    return file->commit();
}

bool read_host_file(const fs::path& path, std::string& bytes)
{
    return read_whole_file(path.string(), bytes);
}

// O_EXCL makes this fail when the path exists, so two entries with one host name cannot overwrite
// each other. After a failed write the partial file stays until the folder is removed.
bool write_host_file(const fs::path& path, const std::string& bytes)
{
    // Executable, for the program among them; the folder is private anyway.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
    if (!fd.valid()) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        // Interrupted by a signal before anything was written: the same bytes are tried again.
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
    }
    // The close comes first so that it happens even after a short write, and its result counts
    // because some file systems report a write error only then.
    return fd.close_now() == 0 && done == bytes.size();
}

std::string relative_name(const std::vector<std::string>& components)
{
    std::string name;
    for (const std::string& component : components) name += (name.empty() ? "" : "/") + component;
    return name;
}

// The bytes a copy may still write: no more than the drive holds.
struct Budget {
    uint64_t left = 0;
    bool exceeded = false;
    bool take(uint64_t bytes)
    {
        // The assignment yields true, so this sets the flag and returns false, leaving the rest
        // untouched. With 1000 left, taking 600 leaves 400, and then taking 500 is refused;
        // testing before subtracting keeps the unsigned number from wrapping.
        if (bytes > left) return !(exceeded = true);
        left -= bytes;
        return true;
    }
};

// Goes depth first and stops at the first error, leaving what was copied so far. Snapshot and
// budget are shared by all levels, so the limit holds for the whole tree and not for each folder.
DosError copy_folder_out(Drive& drive, DosPath folder, const fs::path& host_folder, TreeSnapshot& snapshot, Budget& budget)
{
    std::vector<FileInfo> entries;
    if (const DosError error = drive.list(folder, "*.*", entries); error != DosError::none) return error;
    for (const FileInfo& entry : entries) {
        DosPath path = folder;
        path.components.push_back(entry.name);
        const fs::path host = host_folder / entry.name;
        if (entry.directory) {
            std::error_code ec;
            // This is also false, with no error set, when the folder already exists, so two
            // folders with one name end the copy.
            if (!fs::create_directory(host, ec)) return DosError::io_error;
            if (const DosError error = copy_folder_out(drive, path, host, snapshot, budget); error != DosError::none)
                return error;
            continue;
        }
        std::string bytes;
        if (const DosError error = read_whole(drive, path, bytes); error != DosError::none) return error;
        // Charged before the write, so bytes beyond the limit never reach the host disk.
        if (!budget.take(bytes.size())) return DosError::io_error;
        if (!write_host_file(host, bytes)) return DosError::disk_full;
        snapshot.files[relative_name(path.components)] = {bytes.size(), digest_of(bytes)};
    }
    return DosError::none;
}

// The DOS components of a host path below the folder, or false for a name
// DOS cannot spell as it stands (too long, forbidden characters).
bool dos_components(const fs::path& relative, std::vector<std::string>& components)
{
    components.clear();
    for (const fs::path& part : relative) {
        const std::string name = part.string();
        const std::optional<std::string> canonical = canonical_name(name);
        // A canonical form of another length has lost or gained characters and would stand for a
        // different name.
        if (!canonical || canonical->size() != name.size()) return false;
        components.push_back(*canonical);
    }
    return !components.empty();
}

} // namespace

TreeCopyFolder::TreeCopyFolder()
{
    if (const std::optional<std::string> folder = make_private_folder("disk")) path_ = *folder;
    if (!path_.empty()) note_private_folder(path_); // a fatal signal removes it too
}

TreeCopyFolder::~TreeCopyFolder()
{
    if (path_.empty()) return;
    forget_private_folder(path_);
    std::error_code ignored;
    // The form with an error code reports a failed removal there instead of throwing, which a
    // destructor must not do.
    fs::remove_all(path_, ignored);
}

DosError copy_tree_out(Drive& drive, const std::string& host_dir, TreeSnapshot& snapshot, std::string* why)
{
    snapshot.files.clear();
    // Must come before the copy, since copy_folder_out sets no limit on depth and would follow a
    // looping folder down again and again.
    if (const auto* image = dynamic_cast<const ImageDrive*>(&drive)) {
        if (const std::optional<std::string> damage = image->tree_damage()) {
            if (why != nullptr) *why = *damage;
            return DosError::io_error;
        }
    }
    DiskSpace space;
    if (const DosError error = drive.free_space(space); error != DosError::none) return error;
    Budget budget{space.total_bytes};
    const DosError error = copy_folder_out(drive, DosPath{}, host_dir, snapshot, budget);
    // An exceeded budget comes back as the same io_error as a failed read; the flag tells them
    // apart.
    if (budget.exceeded && why != nullptr) *why = "the files hold more bytes than the disk's size: the disk is damaged";
    return error;
}

namespace {

// Puts one file back, making the folders on its way.
DosError put_back(Drive& drive, const DosPath& path, const std::string& bytes)
{
    DosPath folder;
    // Stops before the last component, the file itself: for A, B, C.TXT it looks at A and then
    // A\B. Written as i + 1 because size() - 1 would wrap on an empty path.
    for (std::size_t i = 0; i + 1 < path.components.size(); ++i) {
        folder.components.push_back(path.components[i]);
        FileInfo info;
        const DosError found = drive.stat(folder, info);
        if (found == DosError::file_not_found) {
            if (const DosError error = drive.make_dir(folder); error != DosError::none) return error;
        } else if (found != DosError::none) {
            return found;
        }
    }
    std::unique_ptr<File> out;
    if (const DosError error = drive.open(path, OpenMode::replace, out); error != DosError::none) return error;
    if (!out->write(bytes.data(), bytes.size())) return DosError::disk_full;
    return out->commit();
}

} // namespace

DosError copy_tree_back(Drive& drive, const std::string& host_dir, const TreeSnapshot& snapshot, int* skipped,
                        std::vector<std::string>* not_back)
{
    if (skipped != nullptr) *skipped = 0;
    std::error_code ec;
    std::vector<fs::path> files;
    // The list is complete before the drive is changed, so an error during the walk returns with
    // nothing put back.
    for (auto it = fs::recursive_directory_iterator(host_dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Only what the program made as plain files; a link it left is not followed.
        if (it->symlink_status().type() == fs::file_type::regular) files.push_back(it->path());
    }
    if (ec) return DosError::io_error;
    // Host folders list in no fixed order; sorting makes the order of writes, and so which error
    // is first, repeatable.
    std::sort(files.begin(), files.end());
    DosError first_error = DosError::none;
    for (const fs::path& file : files) {
        DosPath path;
        if (!dos_components(fs::relative(file, host_dir), path.components)) {
            if (skipped != nullptr) ++*skipped;
            continue;
        }
        std::string bytes;
        DosError error = DosError::none;
        if (!read_host_file(file, bytes)) {
            error = DosError::io_error;
        } else {
            const auto before = snapshot.files.find(relative_name(path.components));
            // The size goes first, so the digest is worked out just for files whose size is
            // unchanged.
            if (before != snapshot.files.end() && before->second.size == bytes.size() &&
                before->second.digest == digest_of(bytes))
                continue;
            error = put_back(drive, path, bytes);
        }
        if (error == DosError::none) continue;
        if (first_error == DosError::none) first_error = error;
        if (not_back != nullptr) {
            std::string name;
            for (const std::string& component : path.components) name += (name.empty() ? "" : "\\") + component;
            not_back->push_back(name + ": " + std::string(message(error)));
        }
    }
    return first_error;
}

int run_program_in_tree_copy(Drive& drive, const DosPath& path, const Drive::ProgramStart& start)
{
    FileInfo info;
    if (drive.stat(path, info) != DosError::none || info.directory) return -1;
    // Declared before copy and program, so it is destroyed after them: both are closed before the
    // folder is removed.
    const TreeCopyFolder folder;
    TreeSnapshot snapshot;
    std::unique_ptr<FolderDrive> copy;
    Fd program;
    // Each step needs the one before it, and the first that fails skips the rest.
    if (folder.path().empty() || copy_tree_out(drive, folder.path(), snapshot) != DosError::none ||
        !(copy = FolderDrive::open(folder.path())) || copy->program(path, program) != DosError::none)
        return -1;
    const int status = start(program.get(), copy->root_fd());
    // What it wrote goes back even when it failed: it may have saved a setting first.
    copy_tree_back(drive, folder.path(), snapshot);
    return status;
}

} // namespace dos
