// The overlay of a real folder: the merged view, the changes kept aside in
// the upper folder, and the real drive's answers to every write.
#include "dos/overlay/overlay_drive.hpp"
#include "dos/process/folder_entries.hpp"
#include "dos/drive/hand_over.hpp"
#include "dos/image/drive_tree.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace dos {
namespace {

// Shows a real folder and a private upper folder as one drive. An upper entry stands in front of
// the real one of its name, a marker named GONE_PREFIX plus the name hides a real entry, and
// OPAQUE_MARKER inside an upper folder hides everything real below it. Lookups find the parent
// with level_of and the last name with leaf. Calls that change something then ask refusal, build
// the parent with upper_folder, and work on the upper entry and its markers.
std::string gone_name(const std::string& name) { return std::string(GONE_PREFIX) + name; }

// A level without an upper folder has an invalid descriptor and so holds nothing. Links are not
// followed: a symlink is reported as itself and counts neither as a file nor as a folder.
bool entry_at(int folder, const std::string& name, struct stat& st)
{
    return folder >= 0 && fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool present(int folder, const std::string& name)
{
    struct stat st {};
    return entry_at(folder, name, st);
}

Fd folder_at(int parent, const std::string& name)
{
    // O_DIRECTORY with O_NOFOLLOW makes the open fail on a symlink, so a walk cannot leave the
    // upper tree through one. An O_PATH descriptor is enough as the base of the *at calls.
    return Fd(openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Fd duplicate(int fd) { return Fd(fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

bool make_marker(int folder, const std::string& name)
{
    // Without O_EXCL a marker that is there already counts as made.
    const Fd fd(openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    return fd.valid();
}

// An upper folder with everything in it.
void remove_upper_tree(int parent, const std::string& name)
{
    struct stat st {};
    if (!entry_at(parent, name, st)) return;
    // The contents go first because AT_REMOVEDIR takes only an empty folder. A symlink is unlinked
    // itself, not what it points to. Failures are not reported.
    if (S_ISDIR(st.st_mode)) {
        const Fd folder = folder_at(parent, name);
        if (folder.valid())
            for (const std::string& inner : folder_entry_names(folder.get())) remove_upper_tree(folder.get(), inner);
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    } else {
        unlinkat(parent, name.c_str(), 0);
    }
}

DosPath prefix(const DosPath& path, std::size_t depth)
{
    DosPath out;
    out.drive = path.drive;
    // depth must not exceed the number of components; 0 gives the root of the same drive.
    out.components.assign(path.components.begin(), path.components.begin() + static_cast<long>(depth));
    return out;
}

bool is_within(const DosPath& inner, const DosPath& outer)
{
    // Strictly below: A\B is within A, but A is not within itself.
    return inner.components.size() > outer.components.size() &&
           std::equal(outer.components.begin(), outer.components.end(), inner.components.begin());
}

// Rounds up to whole blocks: 5000 bytes in blocks of 4096 give 8192, and 0 stays 0. block must not
// be zero.
std::uint64_t rounded(std::uint64_t bytes, std::uint64_t block) { return (bytes + block - 1) / block * block; }

// A file written on the overlay: refused with ENOSPC where the real drive
// would run out of room (room: what it may take, in the real drive's blocks).
class KeptAsideFile : public File {
public:
    KeptAsideFile(std::unique_ptr<File> inner, std::uint64_t room, std::uint64_t block)
        : inner_(std::move(inner)), room_(room), block_(block)
    {
    }
    // A removed name that shows again once the file is in place.
    void unhide_on_commit(Fd folder, std::string name)
    {
        gone_folder_ = std::move(folder);
        gone_name_ = std::move(name);
    }
    long read(void* data, std::size_t count) override
    {
        const long got = inner_->read(data, count);
        // Reading moves the position as well, since a write that follows is measured from there.
        if (got > 0) position_ += static_cast<std::uint64_t>(got);
        return got;
    }
    bool write(const void* data, std::size_t count) override
    {
        // What counts is the size the file would reach, not the bytes written: with the end at
        // 10000 and blocks of 4096, rewriting the first 100 bytes still needs 12288. The test
        // comes before the inner write, so a refused write changes nothing.
        if (rounded(std::max(end_, position_ + count), block_) > room_) {
            errno = ENOSPC;
            return false;
        }
        if (!inner_->write(data, count)) return false;
        moved(count);
        return true;
    }
    bool truncate(std::uint64_t size) override
    {
        if (!inner_->truncate(size)) return false;
        // The next write is counted from the new size, and a shorter file gives its room back.
        position_ = end_ = size;
        return true;
    }
    long copy_from(File& source, std::size_t count) override
    {
        // Unlike write, a copy may be cut short. With room for 10000 bytes in blocks of 4096 the
        // limit is 8192, so at position 8000 at most 192 bytes are copied, and the call after that
        // fails with ENOSPC.
        const std::uint64_t limit = room_ / block_ * block_;
        if (position_ >= limit) {
            errno = ENOSPC;
            return -1;
        }
        const long copied = inner_->copy_from(source, static_cast<std::size_t>(std::min<std::uint64_t>(count, limit - position_)));
        if (copied > 0) moved(static_cast<std::uint64_t>(copied));
        return copied;
    }
    DosError commit() override
    {
        const DosError error = inner_->commit();
        // The marker goes only after a successful commit, so when the commit fails the removed
        // name stays hidden. gone_folder_ is valid only if unhide_on_commit was called.
        if (error == DosError::none && gone_folder_.valid()) unlinkat(gone_folder_.get(), gone_name_.c_str(), 0);
        return error;
    }

private:
    void moved(std::uint64_t count)
    {
        position_ += count;
        // The position may lie before the end, after a rewrite of earlier bytes, and then the end
        // must not shrink.
        end_ = std::max(end_, position_);
    }
    std::unique_ptr<File> inner_;
    std::uint64_t room_;
    std::uint64_t block_;
    std::uint64_t position_ = 0;
    std::uint64_t end_ = 0;
    Fd gone_folder_;
    std::string gone_name_;
};

} // namespace

std::unique_ptr<OverlayDrive> OverlayDrive::open(const std::string& real_dir, const std::string& upper_dir)
{
    std::shared_ptr<FolderDrive> lower = FolderDrive::open(real_dir);
    std::shared_ptr<FolderDrive> upper = FolderDrive::open(upper_dir);
    if (!lower || !upper) return nullptr;
    return std::make_unique<OverlayDrive>(std::move(lower), std::move(upper));
}

OverlayDrive::OverlayDrive(std::shared_ptr<FolderDrive> lower, std::shared_ptr<FolderDrive> upper)
    : lower_(std::move(lower)), upper_(std::move(upper))
{
    lower_->keep_access_times();
}

// Walks depth components down from the root, keeping for each level the upper folder, if there is
// one, and whether real entries show there. Once real is false it stays false further down: a
// folder is then found only if the upper side has it. depth is the full count for a folder itself
// and one less for the parent of its last name.
DosError OverlayDrive::level_of(const DosPath& path, std::size_t depth, Level& level) const
{
    level = Level{duplicate(upper_->root_fd()), true};
    for (std::size_t i = 0; i < depth; ++i) {
        const std::string& name = path.components[i];
        struct stat st {};
        Level next;
        if (entry_at(level.upper.get(), name, st)) {
            // An upper file hides a real folder of the same name, so the path ends here even if
            // the real drive could go on.
            if (!S_ISDIR(st.st_mode)) return DosError::path_not_found;
            next.upper = folder_at(level.upper.get(), name);
            if (!next.upper.valid()) return DosError::path_not_found;
            // An upper folder without the marker is merged with its real counterpart; with it, the
            // upper side alone counts.
            next.real = level.real && !present(next.upper.get(), OPAQUE_MARKER);
        } else {
            if (present(level.upper.get(), gone_name(name)) || !level.real) return DosError::path_not_found;
            next.real = true;
        }
        if (next.real) {
            FileInfo info;
            const bool real_folder = lower_->stat(prefix(path, i + 1), info) == DosError::none && info.directory;
            // The real side must be a folder to take part. If it is a file or missing, an upper
            // folder carries on alone, and without one the path does not exist.
            if (!real_folder && !next.upper.valid()) return DosError::path_not_found;
            next.real = real_folder;
        }
        level = std::move(next);
    }
    return DosError::none;
}

// An error means the way to the parent is broken or path is the root. A last name that is merely
// missing gives DosError::none with Source::none, which lets open and make_dir go on to create it,
// so callers must check source themselves.
DosError OverlayDrive::leaf(const DosPath& path, Leaf& found) const
{
    if (path.is_root()) return DosError::path_not_found;
    if (const DosError error = level_of(path, path.components.size() - 1, found.parent); error != DosError::none)
        return error;
    const int upper = found.parent.upper.get();
    struct stat st {};
    if (entry_at(upper, path.name(), st)) {
        // An upper entry that is neither a file nor a folder leaves source at none, yet the return
        // below still keeps the real entry of that name from showing.
        if ((S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && upper_->stat(path, found.info) == DosError::none)
            found.source = Source::upper;
        return DosError::none;
    }
    // The marker is looked at only when the upper folder has no entry of the name, so a stale
    // marker cannot hide a newer upper entry.
    if (present(upper, gone_name(path.name())) || !found.parent.real) return DosError::none;
    if (lower_->stat(path, found.info) == DosError::none) found.source = Source::real;
    return DosError::none;
}

DosError OverlayDrive::stat(const DosPath& path, FileInfo& info)
{
    info = FileInfo{};
    if (path.is_root()) return lower_->stat(path, info);
    Leaf found;
    if (const DosError error = leaf(path, found); error != DosError::none) return error;
    if (found.source == Source::none) return DosError::file_not_found;
    info = found.info;
    return DosError::none;
}

DosError OverlayDrive::list(const DosPath& dir, std::string_view pattern, std::vector<FileInfo>& entries)
{
    entries.clear();
    Level level;
    if (const DosError error = level_of(dir, dir.components.size(), level); error != DosError::none) return error;
    if (level.real) {
        std::vector<FileInfo> real;
        if (const DosError error = lower_->list(dir, pattern, real); error != DosError::none) return error;
        // A real entry is left out if the upper folder has its name or the marker for it. This
        // keeps a changed file from being listed twice and a removed one from coming back.
        for (FileInfo& info : real)
            if (!present(level.upper.get(), info.name) && !present(level.upper.get(), gone_name(info.name)))
                entries.push_back(std::move(info));
    }
    if (level.upper.valid()) {
        std::vector<FileInfo> kept;
        if (const DosError error = upper_->list(dir, pattern, kept); error != DosError::none) return error;
        entries.insert(entries.end(), kept.begin(), kept.end());
    }
    // The real entries and the upper ones were put in one after the other; sorting by name makes
    // one listing of them.
    std::sort(entries.begin(), entries.end(), [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
    return DosError::none;
}

// The upper folder of a folder of the view, made where it is missing: each
// real folder on the way gets its plain counterpart.
DosError OverlayDrive::upper_folder(const DosPath& dir, Fd& folder)
{
    // Nothing here checks that dir exists in the view, so callers look it up first. The folders
    // made get no OPAQUE_MARKER, and their real contents go on showing through.
    Fd current = duplicate(upper_->root_fd());
    for (const std::string& name : dir.components) {
        struct stat st {};
        if (!entry_at(current.get(), name, st) && mkdirat(current.get(), name.c_str(), 0700) != 0)
            return from_errno(errno);
        Fd next = folder_at(current.get(), name);
        if (!next.valid()) return DosError::path_not_found;
        current = std::move(next);
    }
    folder = std::move(current);
    return DosError::none;
}

// What the real drive would answer a change in folder dir: a read-only file
// system, or a real folder this process may not write in. A folder made on
// the overlay would have been this process's own.
DosError OverlayDrive::refusal(const DosPath& dir, const Level& level) const
{
    // The read-only test comes before the look at level, so it also refuses changes inside folders
    // that exist only in the upper tree. level must be the one found for dir.
    struct statvfs fs {};
    if (fstatvfs(lower_->root_fd(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return DosError::access_denied;
    if (!level.real) return DosError::none;
    Fd real;
    std::string ignored;
    // host_location gives the folder that holds a path, so a made-up child X is asked for to reach
    // dir itself. X need not exist, and its name is dropped.
    if (dir.is_root()) real = duplicate(lower_->root_fd());
    else if (!lower_->host_location(dir.child("X"), real, ignored)) return DosError::path_not_found;
    // Adding or removing an entry takes both write and search permission on the folder. AT_EACCESS
    // tests the effective ids, the ones a real change would be judged by.
    if (faccessat(real.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) return from_errno(errno);
    return DosError::none;
}

// Whether the real folder holds something no drive shows at path's name (a
// symlink, FIFO, socket or device node).
bool OverlayDrive::real_non_file(const DosPath& path) const
{
    Fd folder;
    std::string name;
    struct stat st {};
    // leaf reports such an entry as missing, so the host folder is asked directly. A name that
    // does not exist gives false.
    return lower_->host_location(path, folder, name) && entry_at(folder.get(), name, st) && !S_ISREG(st.st_mode) &&
           !S_ISDIR(st.st_mode);
}

void OverlayDrive::hide_real(int upper_parent, const std::string& name, bool real_there)
{
    // Without a real entry there is nothing to hide, so a file that lived only in the upper folder
    // leaves no marker behind.
    if (real_there) make_marker(upper_parent, gone_name(name));
}

DosError OverlayDrive::open(const DosPath& path, OpenMode mode, std::unique_ptr<File>& file)
{
    file.reset();
    if (path.is_root()) return DosError::access_denied;
    Leaf found;
    if (const DosError error = leaf(path, found); error != DosError::none) return error;
    // Reading goes straight to the layer the view shows and creates nothing in the upper folder,
    // not even the parent. A removed file counts as missing although the real one is still there.
    if (mode == OpenMode::read) {
        if (found.source == Source::none) return DosError::file_not_found;
        if (found.info.directory) return DosError::access_denied;
        return (found.source == Source::upper ? upper_ : lower_)->open(path, mode, file);
    }
    if (is_device_name(path.name()) || found.info.directory) return DosError::access_denied;
    // The flag is that of the visible copy, so a read-only real file is refused too, although the
    // write would go to the upper folder.
    if (found.source != Source::none && found.info.read_only) return DosError::access_denied;
    if (mode == OpenMode::replace && found.source == Source::none && found.parent.real && real_non_file(path))
        return DosError::access_denied; // the real drive leaves a link or FIFO at the name as it is
    if (const DosError error = refusal(path.parent(), found.parent); error != DosError::none) return error;
    Fd folder;
    // The parent may so far exist only on the real drive; upper_ can open the file only once its
    // own folder is there.
    if (const DosError error = upper_folder(path.parent(), folder); error != DosError::none) return error;
    std::unique_ptr<File> inner;
    if (const DosError error = upper_->open(path, mode, inner); error != DosError::none) return error;
    // Measured once the file is there: a create has put the old file out of the way.
    auto kept = std::make_unique<KeptAsideFile>(std::move(inner), room(), block());
    const std::string gone = gone_name(path.name());
    // With create the name shows at once, so its marker goes now. In the other modes it is left to
    // KeptAsideFile::commit, and the name stays hidden until the new file is in place.
    if (mode == OpenMode::create) unlinkat(folder.get(), gone.c_str(), 0);
    else if (present(folder.get(), gone)) kept->unhide_on_commit(std::move(folder), gone);
    file = std::move(kept);
    return DosError::none;
}

DosError OverlayDrive::remove(const DosPath& path)
{
    Leaf found;
    if (const DosError error = leaf(path, found); error != DosError::none) return error;
    if (found.source == Source::none) return DosError::file_not_found;
    if (found.info.directory || found.info.read_only) return DosError::access_denied;
    if (const DosError error = refusal(path.parent(), found.parent); error != DosError::none) return error;
    FileInfo real;
    // leaf stops at an upper entry, so the real drive is asked separately whether an entry of the
    // same name lies behind it. If one does, deleting the upper copy alone would bring the old
    // file back into view.
    const bool real_there = found.parent.real && lower_->stat(path, real) == DosError::none;
    Fd folder;
    if (const DosError error = upper_folder(path.parent(), folder); error != DosError::none) return error;
    // The upper copy goes first; if that fails, the call returns before a marker is set.
    if (found.source == Source::upper && unlinkat(folder.get(), path.name().c_str(), 0) != 0) return from_errno(errno);
    hide_real(folder.get(), path.name(), real_there);
    return DosError::none;
}

DosError OverlayDrive::make_dir(const DosPath& path)
{
    if (path.is_root()) return DosError::exists;
    Leaf found;
    if (const DosError error = leaf(path, found); error != DosError::none) return error;
    if (is_device_name(path.name())) return DosError::access_denied;
    if (found.source != Source::none) return DosError::exists;
    if (const DosError error = refusal(path.parent(), found.parent); error != DosError::none) return error;
    // Checked before upper_folder, so a full drive is reported without making parents in the upper
    // tree.
    if (room() < folder_cost()) return DosError::disk_full;
    Fd folder;
    if (const DosError error = upper_folder(path.parent(), folder); error != DosError::none) return error;
    if (mkdirat(folder.get(), path.name().c_str(), 0700) != 0) return from_errno(errno);
    const Fd made = folder_at(folder.get(), path.name());
    // A real folder of the same name may have been removed earlier. The marker keeps its old
    // contents from showing in the new, empty one.
    if (!made.valid() || !make_marker(made.get(), OPAQUE_MARKER)) return DosError::io_error;
    // The upper folder now hides the real entry by itself. remove_dir sets this marker again
    // through hide_real if the real one is still there.
    unlinkat(folder.get(), gone_name(path.name()).c_str(), 0);
    return DosError::none;
}

DosError OverlayDrive::remove_dir(const DosPath& path)
{
    if (path.is_root()) return DosError::access_denied;
    Leaf found;
    if (const DosError error = leaf(path, found); error != DosError::none) return error;
    if (found.source == Source::none || !found.info.directory) return DosError::path_not_found;
    std::vector<FileInfo> inside;
    // Emptiness is judged on the view: a real folder whose files have all been removed on the
    // overlay counts as empty. A listing that fails refuses the removal.
    if (list(path, "*.*", inside) != DosError::none || !inside.empty()) return DosError::access_denied;
    if (const DosError error = refusal(path.parent(), found.parent); error != DosError::none) return error;
    FileInfo real;
    const bool real_there = found.parent.real && lower_->stat(path, real) == DosError::none;
    Fd folder;
    if (const DosError error = upper_folder(path.parent(), folder); error != DosError::none) return error;
    // The folder can look empty and still hold markers, so a plain removal would fail; the whole
    // upper tree of that name is cleared instead.
    remove_upper_tree(folder.get(), path.name());
    hide_real(folder.get(), path.name(), real_there);
    return DosError::none;
}

// The view of from, as it is, into a new entry to_name of an upper folder:
// files with their bytes, read-only flag and time; folders opaque.
DosError OverlayDrive::copy_up_tree(const DosPath& from, int to_folder, const std::string& to_name)
{
    // Reading goes through this drive's own stat, list and open, so the copy takes changed files
    // from the upper folder, the rest from the real one, and leaves out what was removed.
    FileInfo info;
    if (const DosError error = stat(from, info); error != DosError::none) return error;
    if (info.directory) {
        if (mkdirat(to_folder, to_name.c_str(), 0700) != 0) return from_errno(errno);
        const Fd made = folder_at(to_folder, to_name);
        // The copy will hold everything the view showed, so nothing real may be merged into it
        // under its new name.
        if (!made.valid() || !make_marker(made.get(), OPAQUE_MARKER)) return DosError::io_error;
        std::vector<FileInfo> inside;
        if (const DosError error = list(from, "*.*", inside); error != DosError::none) return error;
        for (const FileInfo& entry : inside)
            if (const DosError error = copy_up_tree(from.child(entry.name), made.get(), entry.name); error != DosError::none)
                return error;
        return DosError::none;
    }
    std::unique_ptr<File> source;
    if (const DosError error = open(from, OpenMode::read, source); error != DosError::none) return error;
    // O_EXCL makes the copy fail rather than overwrite an entry that is already there.
    const Fd target(openat(to_folder, to_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target.valid()) return from_errno(errno);
    char buffer[65536];
    long got;
    while ((got = source->read(buffer, sizeof buffer)) > 0) {
        // A write may take only part of the buffer, so it goes on from done. An interrupted write
        // is tried again, and one that takes nothing is reported as EIO so that the loop cannot
        // run for ever.
        for (long done = 0; done < got;) {
            const ssize_t put = ::write(target.get(), buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return from_errno(put < 0 ? errno : EIO);
            done += put;
        }
    }
    if (got < 0) return DosError::io_error;
    // Set after the last byte, because writing would move the modification time on. The descriptor
    // is already open for writing, so taking the write permission away does no harm here.
    const timespec times[2] = {{info.modified, 0}, {info.modified, 0}};
    if (fchmod(target.get(), info.read_only ? 0444 : 0644) != 0 || futimens(target.get(), times) != 0)
        return from_errno(errno);
    return DosError::none;
}

DosError OverlayDrive::rename(const DosPath& from, const DosPath& to)
{
    Leaf source;
    if (const DosError error = leaf(from, source); error != DosError::none) return error;
    if (source.source == Source::none) return DosError::file_not_found;
    Leaf target;
    if (const DosError error = leaf(to, target); error != DosError::none) return error;
    if (is_device_name(to.name())) return DosError::access_denied;
    // The target must be free in the view; a real entry there that was removed on the overlay does
    // not block the name.
    if (target.source != Source::none) return DosError::exists;
    if (is_within(to, from)) return DosError::io_error; // a folder into itself, as the host refuses it
    if (const DosError error = refusal(from.parent(), source.parent); error != DosError::none) return error;
    if (const DosError error = refusal(to.parent(), target.parent); error != DosError::none) return error;
    Fd to_folder;
    if (const DosError error = upper_folder(to.parent(), to_folder); error != DosError::none) return error;
    Fd from_folder;
    if (const DosError error = upper_folder(from.parent(), from_folder); error != DosError::none) return error;
    FileInfo real;
    const bool real_there = source.parent.real && lower_->stat(from, real) == DosError::none;
    // An entry of the upper folder alone moves as it is; anything with real
    // files in it is copied up whole first.
    const bool upper_alone = source.source == Source::upper &&
                             (!source.info.directory || !real_there ||
                              present(Fd(folder_at(from_folder.get(), from.name())).get(), OPAQUE_MARKER));
    // A file in the upper folder is complete and can simply be moved. A folder can be moved only
    // if no real entry lies behind it or it is opaque; otherwise the move would leave its real
    // files behind.
    if (upper_alone) {
        if (renameat(from_folder.get(), from.name().c_str(), to_folder.get(), to.name().c_str()) != 0)
            return from_errno(errno);
        if (source.info.directory) {
            // Nothing real of the new name shows through the folder moved there.
            const Fd moved = folder_at(to_folder.get(), to.name());
            // The folder may have had no marker of its own, for instance when only its parent was
            // opaque. Without one, a removed real folder at the new name would show its files in
            // it.
            if (!moved.valid() || !make_marker(moved.get(), OPAQUE_MARKER)) return DosError::io_error;
        }
    } else {
        // The source is not touched until the copy is complete. If it fails, the partial copy is
        // cleared away and the old name still shows everything.
        if (const DosError error = copy_up_tree(from, to_folder.get(), to.name()); error != DosError::none) {
            remove_upper_tree(to_folder.get(), to.name());
            return error;
        }
        remove_upper_tree(from_folder.get(), from.name());
    }
    // The new name is uncovered and the old one hidden only after the move or copy has succeeded.
    unlinkat(to_folder.get(), gone_name(to.name()).c_str(), 0);
    hide_real(from_folder.get(), from.name(), real_there);
    return DosError::none;
}

DosError OverlayDrive::identity(const DosPath& path, FileId& id)
{
    if (path.is_root()) return lower_->identity(path, id);
    Leaf found;
    if (const DosError error = leaf(path, found); error != DosError::none) return error;
    if (found.source == Source::none) return DosError::file_not_found;
    // The layer that leaf chose must answer, since the other one may hold a different file of the
    // same name, or none.
    return (found.source == Source::upper ? upper_ : lower_)->identity(path, id);
}

DosError OverlayDrive::program(const DosPath& path, Fd& executable)
{
    Leaf found;
    if (const DosError error = leaf(path, found); error != DosError::none) return error;
    if (found.source == Source::none || found.info.directory) return DosError::file_not_found;
    return (found.source == Source::upper ? upper_ : lower_)->program(path, executable);
}

bool OverlayDrive::host_location(const DosPath& path, Fd& folder, std::string& host_name)
{
    Leaf found;
    // A file that shows from the real drive gives false, so no caller is handed a real folder
    // through this call. A missing name is passed on to the upper folder.
    if (leaf(path, found) != DosError::none || found.source == Source::real) return false;
    return upper_->host_location(path, folder, host_name);
}

int OverlayDrive::run_program(const DosPath& path, const ProgramStart& start)
{
    if (!programs_in_tree_copy_) {
        // In the private folder, so that what the program writes by plain
        // names stays aside like every other change, never on the real drive.
        Fd executable;
        // -1 stands for a program that the view does not have or that cannot be opened. executable
        // keeps the descriptor open until start returns.
        if (program(path, executable) != DosError::none) return -1;
        return start(executable.get(), upper_->root_fd());
    }
    return run_program_in_tree_copy(*this, path, start);
}

std::string OverlayDrive::write_refusal() const { return lower_->write_refusal(); }
std::string OverlayDrive::description() const { return lower_->description(); }
std::string OverlayDrive::host_name_of(const DosPath& path) const { return lower_->host_name_of(path); }

DriveLock OverlayDrive::lock_for_run(std::string& error) { return upper_->lock_for_run(error); }
DriveLock OverlayDrive::claim(const DosPath& path, std::string& error)
{
    (void)path; // every change lands in the upper folder
    // An empty DosPath is the root, so claims for different paths are all made on the same thing,
    // the upper folder as a whole.
    return upper_->claim(DosPath{}, error);
}
void OverlayDrive::release_claims() { upper_->release_claims(); }

HandOver OverlayDrive::hand_over()
{
    HandOver lower = lower_->hand_over();
    HandOver upper = upper_->hand_over();
    HandOver out;
    out.kind = OVERLAY_KIND;
    // The real folder comes first in both the fields and the descriptors; adopt_overlay_drive
    // splits the text in this order.
    out.fields = lower.fields + "," + upper.fields;
    out.descriptors = lower.descriptors;
    out.descriptors.insert(out.descriptors.end(), upper.descriptors.begin(), upper.descriptors.end());
    return out;
}

std::shared_ptr<Drive> adopt_overlay_drive(std::string_view fields, const Adoption& how, std::string& error)
{
    // Four fields each, as the folder kind hands them over.
    std::size_t split = 0;
    // Finds the fourth comma, stepping past each of the first three. For "a,b,c,d,e,f,g,h" split
    // ends at 7, giving "a,b,c,d" for the real folder and "e,f,g,h" for the upper one. With fewer
    // than four commas it ends as npos and the text is refused.
    for (int commas = 0; commas < 4 && split != std::string_view::npos; ++commas) {
        split = fields.find(',', split);
        if (split != std::string_view::npos && commas < 3) ++split;
    }
    if (split == std::string_view::npos) {
        error = "the overlay handed over for " + how.label + " is not open in this program";
        return nullptr;
    }
    auto lower = std::dynamic_pointer_cast<FolderDrive>(adopt_folder_drive(fields.substr(0, split), how, error));
    if (!lower) return nullptr;
    auto upper = std::dynamic_pointer_cast<FolderDrive>(
        adopt_folder_drive(fields.substr(split + 1), {how.label + " (its changes kept aside)", how.session}, error));
    if (!upper) return nullptr;
    return std::make_shared<OverlayDrive>(std::move(lower), std::move(upper));
}

} // namespace dos
