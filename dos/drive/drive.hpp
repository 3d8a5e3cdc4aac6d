// A drive as the DOS layer sees it: whatever holds the files (a host folder,
// a disk image), asked only by canonical DOS paths (dos/names/dos_path.hpp), never
// by a host path. Every kind keeps the same contract, checked by one test
// suite run against each kind (tests/dos/drive_contract_test.cpp).
//
// Common to every operation:
// - the drive letter of a DosPath is ignored: the path is from this drive's root;
// - only regular files and folders exist on a drive: a symlink, FIFO, socket
//   or device node is listed nowhere, is never followed or opened, and counts
//   as absent (file_not_found; path_not_found as a folder on the way);
// - names are found case-blind (the exact name first, then the first in sorted
//   order) and created upper case, as the DosPath spells them;
// - a device name (dos::is_device_name) is never created: access_denied. The
//   devices themselves (NUL) are the drive table's, not the drive's;
// - nothing outside the drive is ever read, written, listed or shown, even
//   while another process changes the folders (swaps names, plants links);
// - a file is read-only when its owner may not write it (for root too):
//   OpenMode::create / replace onto it and remove of it answer access_denied.
//
// Besides its files, each kind does its own share of the program's work, so
// that nothing above the kinds ever asks which kind a drive is:
// - one writer: the lock for a whole run (qb734 on drive C:), and the claim
//   a standalone interpreter makes for one command that changes files;
// - the hand-over: every child (each interpreter line, the module) gets the
//   drive as it is open here, never by its name, which may lead elsewhere by
//   then. A kind hands over descriptors to keep across exec and a line of
//   its own text; the child finds the kind's adopter by its tag and takes
//   the drive over from those descriptors, or refuses (dos/drive/hand_over.hpp).
//   A kind built on another drive (an image converted to a private raw copy,
//   an overlay over a drive) hands over the inner drive's HandOver as it is,
//   or carries its text in its own fields and adopts it with adopt_drive;
// - telling where it is on the host, for messages and the account;
// - running a program from the drive;
// - the end of the run, for a kind that writes its changes back only then.
// A new kind is one new file implementing this, one line in the list of
// kinds (dos/drive/drive_kinds.cpp) and one more run of the contract suite.
#pragma once
#include "dos/names/dos_path.hpp"
#include "dos/names/error.hpp"
#include "dos/process/fd.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace dos {

struct FileInfo {
    std::string name; // canonical 8.3 name ("" for the root)
    bool directory = false;
    bool read_only = false;
    std::uint64_t size = 0; // 0 for a folder
    std::time_t modified = 0;
};

// What makes two paths the same file, comparable across drives (two drive
// letters may show one folder).
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t node = 0;
    bool operator==(const FileId&) const = default;
};

// What DIR's first lines show. A host folder has neither.
struct VolumeInfo {
    std::string label;                 // "" for no label
    std::optional<std::uint32_t> serial; // the volume serial number, when it has one
};

struct DiskSpace {
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0; // what an unprivileged writer may still use
};

enum class OpenMode {
    // An existing regular file, for reading. Never blocks (a FIFO is not a file).
    read,
    // The program's own files ("w", "w+t"): what stands at the name is removed
    // first (a symlink or a second hard link is unlinked, never written through),
    // then a regular file with one link is created exclusively under the name.
    // It keeps the permission bits of the file it replaces (set-user-ID and
    // set-group-ID only while owner and group stay the same). Visible at once.
    // access_denied for a read-only file, a folder or a non-DOS file there.
    create,
    // COPY's destination: written to a new file in the same folder, invisible
    // under the name until commit() renames it over the old one (the file
    // flushed to the disk before the rename, the folder after it). Until then,
    // and after any failure, the old file is whole; the new one has no name
    // until then where the file system allows (O_TMPFILE), so that even a
    // SIGKILL leaves nothing of it behind. It keeps the permission
    // bits of the file it replaces, as create does. Same refusals as create, and a symlink,
    // FIFO, socket or device node at the name is refused too (left as it is).
    replace,
};

// An open file of a drive. The text streams (CR LF, Ctrl-Z) sit above it.
enum class DriveLock {
    held,        // ours (taken now, or handed over by the parent)
    in_use,      // another program holds it
    unavailable, // the file system cannot lock; nothing stops another writer
};

// What a child needs to take a drive over as the parent has it open.
struct HandOver {
    std::string kind;             // the tag of the kind's adopter ("folder", "image")
    std::string fields;           // the kind's own text: descriptor numbers, what they must be
    std::vector<int> descriptors; // kept open across exec for the child
};

// How a child takes a drive over.
struct Adoption {
    std::string label;    // the host path the parent named it by, for messages only
    bool session = false; // an interactive prompt: it keeps no lock for its whole session
};

class File {
public:
    virtual ~File() = default;
    // Up to count bytes at the current position: the count, 0 at the end, -1 on an error.
    virtual long read(void* data, std::size_t count) = 0;
    // All count bytes or false (disk full, I/O error); errno tells which.
    virtual bool write(const void* data, std::size_t count) = 0;
    // Cuts a file opened for writing (create, replace) to its first size
    // bytes, size no more than it holds, and puts the position there: the
    // next write goes on from size. False with errno on an error; a kind that
    // cannot cut its files answers false with ENOTSUP (the default).
    virtual bool truncate(std::uint64_t size)
    {
        (void)size;
        errno = ENOTSUP;
        return false;
    }
    // Up to count bytes from source's position to this file's position, both
    // moved on, copied inside the host without passing through the program:
    // the count, 0 at source's end, -1 with errno on an error. -1 with ENOTSUP
    // when these two files cannot be copied so (the default, a device, two
    // file systems that cannot): nothing moved, the caller reads and writes.
    virtual long copy_from(File& source, std::size_t count)
    {
        (void)source, (void)count;
        errno = ENOTSUP;
        return -1;
    }
    // Ends the file with its result: read and create close it (a late write-back
    // error shows here); replace puts it in place durably. A File destroyed
    // without commit(): a replacement is dropped, the old file left as it was.
    virtual DosError commit() = 0;
};

class Drive {
public:
    virtual ~Drive() = default;

    // The file or folder at path (the root included). file_not_found for a
    // missing last name, path_not_found for a missing folder on the way.
    virtual DosError stat(const DosPath& path, FileInfo& info) = 0;

    // The files and folders in folder dir whose names match the canonical
    // pattern ("*.*", "Q?M.SYS"), sorted by name, one entry per DOS name
    // (the one a lookup finds), without "." and "..". A host name DOS
    // cannot spell is not there. path_not_found when dir is no folder;
    // access_denied when it is one whose names cannot be read.
    virtual DosError list(const DosPath& dir, std::string_view pattern, std::vector<FileInfo>& entries) = 0;

    // See OpenMode. path_not_found for a missing folder on the way;
    // file_not_found (read) when no regular file is there; access_denied
    // for a folder, a read-only file (create, replace) or a device name.
    virtual DosError open(const DosPath& path, OpenMode mode, std::unique_ptr<File>& file) = 0;

    // Deletes a file (never a folder: access_denied; read-only: access_denied).
    virtual DosError remove(const DosPath& path) = 0;

    // A file or folder to a new name, in any folder of this drive; never over
    // an existing name (exists). Works on a read-only file.
    virtual DosError rename(const DosPath& from, const DosPath& to) = 0;

    // exists when the name is taken (in any case); access_denied for a device name.
    virtual DosError make_dir(const DosPath& path) = 0;
    // An empty folder; never the root (access_denied); not empty: access_denied.
    virtual DosError remove_dir(const DosPath& path) = 0;

    virtual DosError free_space(DiskSpace& space) = 0;

    // The volume's label and serial number; none for a kind that keeps
    // neither (the default).
    virtual DosError volume(VolumeInfo& info)
    {
        info = {};
        return DosError::none;
    }

    // The identity of a file or folder, for "cannot be copied onto itself".
    virtual DosError identity(const DosPath& path, FileId& id) = 0;

    // A regular file to execute: a descriptor the host can exec (execveat
    // with AT_EMPTY_PATH), of the file itself or of a host copy of it.
    virtual DosError program(const DosPath& path, Fd& executable) = 0;

    // For the signal handler: the folder and the host name under which path
    // can be removed by unlinkat alone. False for a kind that cannot (the
    // default); the file then outlives a fatal signal.
    virtual bool host_location(const DosPath& path, Fd& folder, std::string& host_name)
    {
        (void)path, (void)folder, (void)host_name;
        return false;
    }

    // Why the host keeps this process from writing to the drive at all
    // ("read-only file system", "permission denied"), for the account and
    // the failure window; "" when it does not.
    virtual std::string write_refusal() const { return ""; }

    // "the host folder /x/c", "the image /x/hdd.img (partition 2)": where the
    // drive is now, for messages and the account.
    virtual std::string description() const = 0;
    // The same without what is pending on the drive (changes not yet
    // written back): for the record of a program that ran there.
    virtual std::string place() const { return description(); }
    // Host files the drive reads besides its own (an image's backing files),
    // by absolute name; none of them may be written as another drive.
    virtual std::vector<std::string> backing_files() const { return {}; }
    // Where path lies on the host, for the account: "/x/c/QBMEM/QMM.SYS",
    // "QBMEM\QMM.SYS in the image /x/hdd.img".
    virtual std::string host_name_of(const DosPath& path) const = 0;

    // The one-writer lock for the rest of the process (qb734 at start),
    // without waiting; handed over to every child with the drive. error says
    // why when it is not held.
    virtual DriveLock lock_for_run(std::string& error) = 0;
    // Before one command that changes what path names (the root for the
    // drive as a whole): this process becomes the one writer of it until
    // release_claims(). The lock for the run, its own or handed over, counts.
    // in_use (error: who holds it, "qb734 or another command.com"): another
    // program holds the drive, or a folder that holds what path names; the
    // caller may wait and ask again. unavailable: the file system cannot
    // lock, and the command goes on.
    virtual DriveLock claim(const DosPath& path, std::string& error) = 0;
    virtual void release_claims() = 0;

    // What a child needs to adopt this drive as it is now (see HandOver).
    virtual HandOver hand_over() = 0;

    // The end of the run, once the program and every child it started have
    // ended: a kind that keeps the drive's changes elsewhere meanwhile puts
    // them in place now. False with a one-line message when it could not.
    // The drive is not used after it. By default there is nothing to do.
    virtual bool finish(std::string& error)
    {
        (void)error;
        return true;
    }

    // Runs the program at path. start is given the descriptor to execute and
    // the folder to run in (-1: the caller's own current directory) and
    // answers the exit status. -1 when there is no program to run. By
    // default the program() descriptor, in the caller's current directory.
    using ProgramStart = std::function<int(int program_fd, int folder_fd)>;
    virtual int run_program(const DosPath& path, const ProgramStart& start)
    {
        Fd executable;
        if (program(path, executable) != DosError::none) return -1;
        return start(executable.get(), -1);
    }
};

} // namespace dos
