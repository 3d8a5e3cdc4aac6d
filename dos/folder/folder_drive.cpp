// A host folder as a drive, every step relative to a directory descriptor.
#include "dos/folder/folder_drive.hpp"
#include "dos/folder/host_spelling.hpp"
#include "dos/names/ascii.hpp"
#include "dos/drive/host.hpp"
#include "dos/process/emulator_locks.hpp"
#include "dos/process/folder_entries.hpp"
#include "dos/process/fd.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dos {

DosError from_errno(int error)
{
    switch (error) {
    case 0: return DosError::none;
    case ENOENT: return DosError::file_not_found;
    case ENOTDIR:
    case ELOOP: return DosError::path_not_found;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
    case ENOTEMPTY: return DosError::access_denied;
    case EEXIST: return DosError::exists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return DosError::disk_full;
    default: return DosError::io_error;
    }
}

namespace {

enum class Kind { absent, file, folder, other };

Kind kind_of(const std::optional<std::string>& name, const struct stat& st)
{
    if (!name) return Kind::absent;
    if (S_ISREG(st.st_mode)) return Kind::file;
    if (S_ISDIR(st.st_mode)) return Kind::folder;
    return Kind::other; // symlink, FIFO, socket, device node: no DOS file
}

bool read_only(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// Whether the file is a disk image that a running emulator uses, or one
// that this program reads beneath a drive (a backing file): it is neither
// written, replaced, removed nor renamed from here meanwhile, however the
// folder reaches it.
bool in_use_as_a_disk(int folder, const std::string& name)
{
    const Fd file(openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    return file.valid() && kept_from_writers(file.get());
}

// Whether the folder holds, at any depth, a file of those (a disk in use):
// renaming the folder would take the disk's name away from under it. Each
// folder is searched once, so a loop of bind mounts ends.
bool holds_a_disk_in_use(int folder, const std::vector<std::pair<dev_t, ino_t>>& disks,
                         std::vector<std::pair<dev_t, ino_t>>& searched)
{
    struct stat here {};
    if (fstat(folder, &here) != 0) return false;
    const auto id = std::make_pair(here.st_dev, here.st_ino);
    if (std::find(searched.begin(), searched.end(), id) != searched.end()) return false;
    searched.push_back(id);
    for (const std::string& name : folder_entry_names(folder)) {
        struct stat st {};
        if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode) &&
            std::find(disks.begin(), disks.end(), std::make_pair(st.st_dev, st.st_ino)) != disks.end())
            return true;
        if (!S_ISDIR(st.st_mode)) continue;
        const Fd below(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (below.valid() && holds_a_disk_in_use(below.get(), disks, searched)) return true;
    }
    return false;
}

// One step down into the folder name of parent, never through a symlink (nor
// a magic link). openat2 where the kernel has it, else the O_NOFOLLOW form,
// which is as strict for a single component.
Fd open_folder_at(int parent, const std::string& name)
{
    static std::atomic<bool> have_openat2{true};
    const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (have_openat2) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd;
        int tries = 0;
        do { // EAGAIN: a rename elsewhere raced the kernel's own check; asked again
            fd = syscall(SYS_openat2, parent, name.c_str(), &how, sizeof how);
        } while (fd < 0 && errno == EAGAIN && ++tries < 8);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return Fd(static_cast<int>(fd));
        have_openat2 = false; // an old kernel, or a filter that forbids the call
    }
    return Fd(openat(parent, name.c_str(), flags));
}

Fd duplicate(int fd) { return Fd(fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// The permission bits a file keeps when a new file takes its place: all of
// them, but set-user-ID and set-group-ID only where the new file has the
// old one's owner and group. A privilege granted by another user's file is
// never handed on by writing over it.
struct KeptMode {
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    bool of_old_file = false;
};

KeptMode kept_mode(const struct stat& old) { return {static_cast<mode_t>(old.st_mode & 07777), old.st_uid, old.st_gid, true}; }

bool give_mode(int fd, const KeptMode& kept)
{
    mode_t mode = kept.mode;
    if (kept.of_old_file && (mode & (S_ISUID | S_ISGID)) != 0) {
        struct stat now {};
        if (fstat(fd, &now) != 0) return false;
        if (now.st_uid != kept.owner || now.st_gid != kept.group) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
    return fchmod(fd, mode) == 0;
}

mode_t new_file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Flushes a folder's entries to the disk (the walk's descriptor cannot).
void sync_folder(int folder)
{
    const Fd readable(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.valid()) fsync(readable.get());
}

// A name no DOS path can spell (it starts with a dot), unique in its folder.
std::string temporary_name()
{
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned counter = 0;
        const unsigned mix = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(mix >> (&b - bytes) * 5);
    }
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string name = ".qbcopy-";
    for (unsigned char b : bytes) name += digits[b % 62];
    return name;
}

class HostFile : public File {
public:
    explicit HostFile(Fd fd) : fd_(std::move(fd)) {}
    long read(void* data, std::size_t count) override
    {
        for (;;) {
            const ssize_t got = ::read(fd_.get(), data, count);
            if (got < 0 && errno == EINTR) continue;
            return static_cast<long>(got);
        }
    }
    bool write(const void* data, std::size_t count) override
    {
        const char* bytes = static_cast<const char*>(data);
        while (count > 0) {
            const ssize_t done = ::write(fd_.get(), bytes, count);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) {
                if (done == 0) errno = EIO;
                return false;
            }
            bytes += done;
            count -= static_cast<std::size_t>(done);
        }
        return true;
    }
    bool truncate(std::uint64_t size) override
    {
        const auto length = static_cast<off_t>(size);
        if (length < 0) {
            errno = EINVAL;
            return false;
        }
        int done;
        while ((done = ftruncate(fd_.get(), length)) != 0 && errno == EINTR) {}
        return done == 0 && lseek(fd_.get(), length, SEEK_SET) == length;
    }
    long copy_from(File& source, std::size_t count) override
    {
        auto* host = dynamic_cast<HostFile*>(&source);
        if (host == nullptr) {
            errno = ENOTSUP;
            return -1;
        }
        for (;;) {
            const ssize_t done = copy_file_range(host->fd_.get(), nullptr, fd_.get(), nullptr, count, 0);
            if (done >= 0) return static_cast<long>(done);
            if (errno == EINTR) continue;
            // Not between these two (another file system, an old kernel, a
            // filter): nothing was copied, the caller reads and writes.
            if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL || errno == EPERM)
                errno = ENOTSUP;
            return -1;
        }
    }
    DosError commit() override { return fd_.close_now() == 0 ? DosError::none : from_errno(errno); }

protected:
    Fd fd_;
};

// Whether a file without a name can be given one later: through its
// /proc/self/fd link, which needs no privilege.
bool can_name_unnamed_files()
{
    static const bool proc_there = access("/proc/self/fd", X_OK) == 0;
    return proc_there;
}

// Links the unnamed file fd into folder as name, which must be free.
bool link_unnamed_file(int fd, int folder, const std::string& name)
{
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, link.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Links the unnamed file fd into folder under a fresh temporary name.
bool name_unnamed_file(int fd, int folder, std::string& name)
{
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 8; ++attempt) {
        name = temporary_name();
        if (linkat(AT_FDCWD, link.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) break;
    }
    name.clear();
    return false;
}

// COPY's destination: a file beside the name, renamed over it at commit.
// Where the folder's file system allows, the file has no name at all until
// then (O_TMPFILE), so that a copy cut short even by SIGKILL leaves nothing
// behind; else it is written under a temporary name from the start.
class Replacement : public HostFile {
public:
    Replacement(Fd fd, Fd folder, std::string temporary, std::string target, KeptMode mode)
        : HostFile(std::move(fd)), folder_(std::move(folder)), temporary_(std::move(temporary)),
          target_(std::move(target)), mode_(mode)
    {
    }
    ~Replacement() override
    {
        if (!temporary_.empty()) unlinkat(folder_.get(), temporary_.c_str(), 0);
    }
    DosError commit() override
    {
        // The data on the disk before the name points at it, the name after.
        if (!give_mode(fd_.get(), mode_) || fsync(fd_.get()) != 0) return from_errno(errno);
        // Where no file has the name, the unnamed file takes it at once and no
        // temporary name is ever seen. Over an old file it needs a name of its
        // own for the rename: a SIGKILL in the instant between the two leaves
        // that hidden name, holding the whole new copy.
        if (temporary_.empty() && link_unnamed_file(fd_.get(), folder_.get(), target_)) {
            if (fd_.close_now() != 0) return from_errno(errno);
            sync_folder(folder_.get());
            return DosError::none;
        }
        if (temporary_.empty() && !name_unnamed_file(fd_.get(), folder_.get(), temporary_)) return from_errno(errno);
        // An emulator may have taken the old file while the copy was made.
        if (in_use_as_a_disk(folder_.get(), target_)) return DosError::access_denied;
        if (fd_.close_now() != 0 ||
            renameat(folder_.get(), temporary_.c_str(), folder_.get(), target_.c_str()) != 0) {
            return from_errno(errno);
        }
        temporary_.clear();
        sync_folder(folder_.get());
        return DosError::none;
    }

private:
    Fd folder_;
    std::string temporary_; // empty while the file has no name
    std::string target_;
    KeptMode mode_;
};

} // namespace

std::unique_ptr<FolderDrive> FolderDrive::open(const std::string& host_dir)
{
    Fd root(::open(host_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return nullptr;
    // The host's own root is never a drive, whatever the name led to by now
    // (a symlink on the way repointed since the name was checked): asked of
    // the folder that was opened, not of its name.
    struct stat opened {}, host_root {};
    if (fstat(root.get(), &opened) != 0 || ::stat("/", &host_root) != 0 ||
        (opened.st_dev == host_root.st_dev && opened.st_ino == host_root.st_ino)) {
        return nullptr;
    }
    return std::make_unique<FolderDrive>(std::move(root), host_dir);
}

// A root folder removed since it was opened holds nothing and takes nothing:
// the drive's folder vanished.
static bool root_is_gone(int root, struct stat& st) { return fstat(root, &st) != 0 || st.st_nlink == 0; }

DosError FolderDrive::folder_of(const DosPath& path, std::size_t depth, Fd& folder) const
{
    struct stat root_st {};
    if (root_is_gone(root_.get(), root_st)) return DosError::path_not_found;
    Fd current = duplicate(root_.get());
    if (!current.valid()) return DosError::path_not_found; // no descriptor left
    for (std::size_t i = 0; i < depth; ++i) {
        struct stat st {};
        const std::optional<std::string> name = names_.find(current.get(), path.components[i], st);
        if (kind_of(name, st) != Kind::folder) return DosError::path_not_found;
        // Swapped for a symlink since the fstatat: the open fails, nothing leads out.
        Fd next = open_folder_at(current.get(), *name);
        if (!next.valid()) return DosError::path_not_found;
        current = std::move(next);
    }
    folder = std::move(current);
    return DosError::none;
}

DosError FolderDrive::leaf(const DosPath& path, Leaf& found) const
{
    if (path.is_root()) return DosError::path_not_found;
    if (const DosError error = folder_of(path, path.components.size() - 1, found.folder); error != DosError::none) {
        return error;
    }
    found.host_name = names_.find(found.folder.get(), path.name(), found.st);
    return DosError::none;
}

DosError FolderDrive::stat(const DosPath& path, FileInfo& info)
{
    struct stat st {};
    info = FileInfo{};
    if (path.is_root()) {
        if (root_is_gone(root_.get(), st)) return DosError::path_not_found;
        info.directory = true;
        info.modified = st.st_mtime;
        return DosError::none;
    }
    Leaf found;
    if (const DosError error = leaf(path, found); error != DosError::none) return error;
    const Kind kind = kind_of(found.host_name, found.st);
    if (kind != Kind::file && kind != Kind::folder) return DosError::file_not_found;
    info.name = path.name();
    info.directory = kind == Kind::folder;
    info.read_only = kind == Kind::file && read_only(found.st);
    info.size = kind == Kind::file ? static_cast<std::uint64_t>(found.st.st_size) : 0;
    info.modified = found.st.st_mtime;
    return DosError::none;
}

DosError FolderDrive::list(const DosPath& dir, std::string_view pattern, std::vector<FileInfo>& entries)
{
    entries.clear();
    Fd folder;
    if (const DosError error = folder_of(dir, dir.components.size(), folder); error != DosError::none) return error;
    std::vector<FolderNames::Entry> all;
    // A folder that may be searched but not read: its names cannot be told,
    // which is not the same as there being none.
    if (!names_.entries(folder.get(), all)) return DosError::access_denied;
    struct Name {
        std::string dos;
        std::string host;
    };
    // all is sorted by (upper-case name, host name): of names differing only
    // in case, the first is the one a lookup finds (the exact upper-case one
    // sorts lowest, else the first in sorted order).
    std::vector<Name> names;
    for (FolderNames::Entry& entry : all) {
        if (!names.empty() && names.back().dos == entry.upper) continue;
        const std::optional<std::string> canonical = canonical_name(dos_spelling(entry.host));
        // A host name DOS cannot spell is not on the DOS disk, nor is a device's.
        if (!canonical || *canonical != entry.upper || is_device_name(*canonical)) continue;
        if (!wildcard_match(pattern, *canonical)) continue;
        names.push_back({std::move(entry.upper), std::move(entry.host)});
    }
    for (const Name& name : names) {
        struct stat st {};
        if (fstatat(folder.get(), name.host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const Kind kind = kind_of(name.host, st);
        if (kind != Kind::file && kind != Kind::folder) continue;
        FileInfo info;
        info.name = name.dos;
        info.directory = kind == Kind::folder;
        info.read_only = kind == Kind::file && read_only(st);
        info.size = kind == Kind::file ? static_cast<std::uint64_t>(st.st_size) : 0;
        info.modified = st.st_mtime;
        entries.push_back(std::move(info));
    }
    return DosError::none;
}

DosError FolderDrive::open(const DosPath& path, OpenMode mode, std::unique_ptr<File>& file)
{
    file.reset();
    if (path.is_root()) return DosError::access_denied;
    Leaf found;
    if (const DosError error = leaf(path, found); error != DosError::none) return error;
    const Kind kind = kind_of(found.host_name, found.st);
    const int folder = found.folder.get();

    if (mode == OpenMode::read) {
        if (kind == Kind::folder) return DosError::access_denied;
        if (kind != Kind::file) return DosError::file_not_found;
        // Not blocking on a FIFO swapped in since the fstatat; checked again below.
        constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        Fd fd(keep_access_times_ ? openat(folder, found.host_name->c_str(), flags | O_NOATIME) : -1);
        if (!fd.valid()) fd = Fd(openat(folder, found.host_name->c_str(), flags)); // EPERM: another's file
        struct stat st {};
        if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return DosError::file_not_found;
        if (fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) return DosError::io_error;
        file = std::make_unique<HostFile>(std::move(fd));
        return DosError::none;
    }

    if (is_device_name(path.name()) || kind == Kind::folder) return DosError::access_denied;
    if (kind == Kind::file && (read_only(found.st) || in_use_as_a_disk(folder, *found.host_name)))
        return DosError::access_denied;
    const KeptMode file_mode = kind == Kind::file ? kept_mode(found.st) : KeptMode{new_file_mode()};
    // An existing file keeps its host name (its case); a new one is upper case.
    const std::string target = kind == Kind::absent ? host_spelling(path.name()) : *found.host_name;

    if (mode == OpenMode::replace) {
        if (kind == Kind::other) return DosError::access_denied; // a link or FIFO stays as it is
        if (can_name_unnamed_files()) {
            Fd fd(openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
            if (fd.valid()) {
                file = std::make_unique<Replacement>(std::move(fd), std::move(found.folder), std::string(), target,
                                                     file_mode);
                return DosError::none;
            }
            // A file system without unnamed files (or a full one): the named
            // form below, which also reports the failure as it is.
        }
        for (int attempt = 0; attempt < 8; ++attempt) {
            std::string temporary = temporary_name();
            Fd fd(openat(folder, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (fd.valid()) {
                file = std::make_unique<Replacement>(std::move(fd), std::move(found.folder), std::move(temporary),
                                                     target, file_mode);
                return DosError::none;
            }
            if (errno != EEXIST) return from_errno(errno);
        }
        return DosError::io_error;
    }

    // OpenMode::create: whatever stands at the name goes, then a file of our
    // own is made; a link planted again in between makes the create fail.
    if (kind != Kind::absent && unlinkat(folder, target.c_str(), 0) != 0 && errno != ENOENT) return from_errno(errno);
    Fd fd(openat(folder, target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd.valid()) return errno == EEXIST ? DosError::access_denied : from_errno(errno);
    if (!give_mode(fd.get(), file_mode)) return from_errno(errno);
    file = std::make_unique<HostFile>(std::move(fd));
    return DosError::none;
}

DosError FolderDrive::remove(const DosPath& path)
{
    Leaf found;
    if (const DosError error = leaf(path, found); error != DosError::none) return error;
    const Kind kind = kind_of(found.host_name, found.st);
    if (kind == Kind::folder) return DosError::access_denied;
    if (kind != Kind::file) return DosError::file_not_found;
    if (read_only(found.st) || in_use_as_a_disk(found.folder.get(), *found.host_name)) return DosError::access_denied;
    // Whatever the name holds by now, it is a name in this folder alone.
    if (unlinkat(found.folder.get(), found.host_name->c_str(), 0) != 0) {
        return errno == ENOENT ? DosError::file_not_found : from_errno(errno);
    }
    return DosError::none;
}

DosError FolderDrive::rename(const DosPath& from, const DosPath& to)
{
    Leaf source;
    if (const DosError error = leaf(from, source); error != DosError::none) return error;
    const Kind kind = kind_of(source.host_name, source.st);
    if (kind != Kind::file && kind != Kind::folder) return DosError::file_not_found;
    if (kind == Kind::file && in_use_as_a_disk(source.folder.get(), *source.host_name)) return DosError::access_denied;
    if (kind == Kind::folder) {
        if (const auto disks = files_kept_from_writers(); !disks.empty()) {
            const Fd folder(openat(source.folder.get(), source.host_name->c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            std::vector<std::pair<dev_t, ino_t>> searched;
            if (folder.valid() && holds_a_disk_in_use(folder.get(), disks, searched)) return DosError::access_denied;
        }
    }
    Leaf target;
    if (const DosError error = leaf(to, target); error != DosError::none) return error;
    if (is_device_name(to.name())) return DosError::access_denied;
    if (target.host_name) return DosError::exists; // DOS never renames over a name, in any case
    const std::string new_name = host_spelling(to.name());
    if (renameat2(source.folder.get(), source.host_name->c_str(), target.folder.get(), new_name.c_str(),
                  RENAME_NOREPLACE) == 0) {
        return DosError::none;
    }
    if (errno != EINVAL && errno != ENOSYS) return from_errno(errno);
    struct stat st {};
    if (fstatat(target.folder.get(), new_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return DosError::exists;
    if (renameat(source.folder.get(), source.host_name->c_str(), target.folder.get(), new_name.c_str()) != 0) {
        return from_errno(errno);
    }
    return DosError::none;
}

DosError FolderDrive::make_dir(const DosPath& path)
{
    if (path.is_root()) return DosError::exists;
    Leaf found;
    if (const DosError error = leaf(path, found); error != DosError::none) return error;
    if (is_device_name(path.name())) return DosError::access_denied;
    if (found.host_name) return DosError::exists;
    if (mkdirat(found.folder.get(), host_spelling(path.name()).c_str(), 0777) != 0) return from_errno(errno);
    return DosError::none;
}

DosError FolderDrive::remove_dir(const DosPath& path)
{
    if (path.is_root()) return DosError::access_denied;
    Leaf found;
    if (const DosError error = leaf(path, found); error != DosError::none) return error;
    if (kind_of(found.host_name, found.st) != Kind::folder) return DosError::path_not_found;
    if (unlinkat(found.folder.get(), found.host_name->c_str(), AT_REMOVEDIR) != 0) {
        return errno == ENOTDIR ? DosError::path_not_found : DosError::access_denied;
    }
    return DosError::none;
}

DosError FolderDrive::free_space(DiskSpace& space)
{
    struct statvfs vfs {};
    struct stat st {};
    if (root_is_gone(root_.get(), st) || fstatvfs(root_.get(), &vfs) != 0) return DosError::invalid_drive;
    space.total_bytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    space.free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return DosError::none;
}

DosError FolderDrive::identity(const DosPath& path, FileId& id)
{
    struct stat st {};
    if (path.is_root()) {
        if (root_is_gone(root_.get(), st)) return DosError::path_not_found;
    } else {
        Leaf found;
        if (const DosError error = leaf(path, found); error != DosError::none) return error;
        const Kind kind = kind_of(found.host_name, found.st);
        if (kind != Kind::file && kind != Kind::folder) return DosError::file_not_found;
        st = found.st;
    }
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return DosError::none;
}

int FolderDrive::run_program(const DosPath& path, const ProgramStart& start)
{
    Fd executable;
    if (program(path, executable) != DosError::none) return -1;
    return start(executable.get(), root_.get());
}

DosError FolderDrive::program(const DosPath& path, Fd& executable)
{
    Leaf found;
    if (const DosError error = leaf(path, found); error != DosError::none) return error;
    if (kind_of(found.host_name, found.st) != Kind::file) return DosError::file_not_found;
    Fd fd(openat(found.folder.get(), found.host_name->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return DosError::file_not_found;
    executable = std::move(fd);
    return DosError::none;
}

bool FolderDrive::host_location(const DosPath& path, Fd& folder, std::string& host_name)
{
    Leaf found;
    if (leaf(path, found) != DosError::none) return false;
    host_name = found.host_name.value_or(host_spelling(path.name()));
    folder = std::move(found.folder);
    return true;
}

} // namespace dos
