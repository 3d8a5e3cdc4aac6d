// A drive that is the FAT file system in a disk image: read in-process
// (dos/image/fat_volume.hpp), changed through GNU mtools (dos/image/mtools.hpp), so that
// the image keeps the layout DOS itself would give it: 8.3 upper-case
// entries, no long-name (VFAT) entries created, long names that other
// systems made left as they are, names found case-blind by their short form.
//
// A file is replaced so that at every moment one whole file carries its
// name, even if the process (or an mtools child) is killed or the machine
// loses power: the new bytes go to a fresh temporary entry first, then the
// two directory entries trade their clusters by single 32-byte writes, each
// flushed before the next, and only then is the old file's chain freed.
// What a kill between two steps leaves is at worst lost clusters (which
// fsck.fat -a reclaims) or a stale temporary file, marked as the drive's
// own from its first moment (removed by the next replace in that folder,
// and by remove_own_leftovers at the next start); every other file keeps
// its bytes.
#pragma once
#include "dos/drive/drive.hpp"
#include "dos/image/fat_volume.hpp"
#include "dos/image/image_lock.hpp"
#include "dos/image/mtools.hpp"
#include "dos/image/partition_table.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace dos {

class ImageDrive : public Drive {
public:
    struct Options {
        int partition = 0;      // 0: the bare volume or the first FAT partition; 1..4: that one
        // Only to look at, whoever holds it (a standalone interpreter between
        // two commands): writes are access_denied until a claim.
        bool read_only = false;
        bool force = false;     // use the image although another program holds its lock
        // A program runs in a host copy of the drive's whole tree, with its
        // companion files (the utility disk, a floppy); else from a host copy
        // of its own file alone.
        bool programs_in_tree_copy = false;
        // Share the lock a drive of this process holds on the same image (two
        // partitions of one disk, one table): one writer, not "in use".
        bool share_held_lock = false;
    };

    // nullopt-like: nullptr with a one-line message for an image that is
    // missing, not FAT, truncated, or locked by another program. A drive opened read_only (by a standalone interpreter, to look) is
    // written only under a claim.
    static std::unique_ptr<ImageDrive> open(const std::string& image_path, Options options, std::string& error);

    DosError stat(const DosPath& path, FileInfo& info) override;
    DosError list(const DosPath& dir, std::string_view pattern, std::vector<FileInfo>& entries) override;
    DosError open(const DosPath& path, OpenMode mode, std::unique_ptr<File>& file) override;
    DosError remove(const DosPath& path) override;
    DosError rename(const DosPath& from, const DosPath& to) override;
    DosError make_dir(const DosPath& path) override;
    DosError remove_dir(const DosPath& path) override;
    DosError free_space(DiskSpace& space) override;
    DosError volume(VolumeInfo& info) override;
    DosError identity(const DosPath& path, FileId& id) override;
    DosError program(const DosPath& path, Fd& executable) override;
    std::string description() const override;
    std::string write_refusal() const override;
    std::string host_name_of(const DosPath& path) const override;
    // The image's lock is taken when the drive is opened for writing.
    DriveLock lock_for_run(std::string& error) override;
    // The very image open here, opened again for writing and locked for the
    // command (unless the lock is held already): never the image's path.
    DriveLock claim(const DosPath& path, std::string& error) override;
    void release_claims() override;
    HandOver hand_over() override;
    int run_program(const DosPath& path, const ProgramStart& start) override;
    // After run_program: why the program could not be started from the
    // disk's copy (a folder loop, a cross-link), or each file it wrote that
    // could not be put back ("A.CFG: Insufficient disk space").
    std::vector<std::string> take_program_troubles();

    // Puts the bytes of host_file at path, whole, as described above.
    DosError replace_file(const DosPath& path, const std::string& host_file);

    // Removes, in every folder, the temporary entries a replace killed
    // outright left (is_own_temporary) and returns their paths ("QBMEM\\QB7T1A2B.$$$").
    std::vector<std::string> remove_own_leftovers();

    // What keeps the tree from being copied out whole: a folder loop or a
    // cross-link (dos/image/tree_check.hpp); nullopt when there is none.
    std::optional<std::string> tree_damage() const;

    const VolumeLocation& location() const { return location_; }
    bool writable() const { return writable_; }

    // Test seam: called after each step of a replace (1: the new bytes are in
    // the temporary entry, 2: its entry is hidden, 3: the name has the new
    // clusters, 4: the temporary entry holds the old ones, 5: it is gone).
    void set_step_hook(std::function<void(int)> hook) { step_hook_ = std::move(hook); }

private:
    friend std::shared_ptr<Drive> adopt_image_drive(std::string_view fields, const Adoption& how, std::string& error);
    ImageDrive() = default;
    // Reads the volume through fd (kept as fd_) and sets up mtools on it.
    bool use_descriptor(Fd fd, int partition, std::string& error);
    // The volume as it is now: the one kept from the last call while nothing
    // can have changed the image since, else read afresh. Valid until the
    // next call of snapshot().
    const FatVolume* snapshot(DosError& error) const;
    // Called before this drive changes the image itself.
    void forget_volume() const { volume_stale_ = true; }
    bool write_entry(uint64_t offset, const RawEntry& entry) const;
    // An entry removed or renamed in place (dos/image/fat_changes.hpp).
    DosError drop_entry(const FatVolume& volume, const FatEntry& entry) const;
    DosError rename_in_place(const FatEntry& entry, std::string_view new_name) const;
    DosError walk(const FatVolume& volume, const std::vector<std::string>& components,
                  std::vector<FatEntry>& entries) const;
    DosError check_writable() const;
    MtoolsResult run(std::string_view program, const std::vector<std::string>& arguments) const;
    // One change made by an mtools program, then flushed to the image.
    // mtools' change in the folder at folder_cluster (0: the root), taking at
    // most new_clusters, all or nothing as far as the volume's structure goes.
    DosError change(const FatVolume& volume, uint32_t folder_cluster, uint64_t new_clusters, std::string_view program,
                    const std::vector<std::string>& arguments) const;
    void remove_stale_temporaries(const FatVolume& volume, const FatEntry& folder);
    void step(int number);

    std::string image_path_;
    Fd fd_;
    std::shared_ptr<ImageLock> lock_;
    bool claimed_ = false; // lock_ taken for one command
    bool force_ = false;
    bool programs_in_tree_copy_ = false;
    std::vector<std::string> program_troubles_;
    VolumeLocation location_;
    std::optional<Mtools> tools_;
    bool writable_ = false;
    bool host_writable_ = false; // the host lets the image be written (options aside)
    uint64_t image_id_ = 0;
    unsigned upload_counter_ = 0;
    std::function<void(int)> step_hook_;
    mutable std::optional<FatVolume> volume_;
    mutable bool volume_stale_ = true;
    mutable struct stat volume_stamp_ {};      // the image file when volume_ was read
    mutable unsigned long volume_children_ = 0; // children ended by then

    friend class ImageWriteFile;
};

constexpr std::string_view IMAGE_KIND = "image";
// The image drive handed over:
// "FD,DEVICE,NODE,PARTITION,OFFSET,LOCKED,TREE_COPY,FORCE" (the last three 0 or 1).
std::shared_ptr<Drive> adopt_image_drive(std::string_view fields, const Adoption& how, std::string& error);

// mtools' form of a path from the stored names: "::/QBMEM/QMM.SYS".
std::string mtools_path(const std::vector<FatEntry>& entries);

// Whether mtools, given mtools_path(entries) (and new_name below it, when
// not empty), reaches these very entries: it matches long names too, and
// another entry's long name may spell one of the short names.
bool mtools_reaches(const FatVolume& volume, const std::vector<FatEntry>& entries, std::string_view new_name = {});

// Whether a name is one of the temporary entries a replace makes, and
// whether an entry is one by its mark too (one a killed run left, provably).
bool is_replace_temporary(std::string_view name);
bool is_own_temporary(const FatEntry& entry);

} // namespace dos
