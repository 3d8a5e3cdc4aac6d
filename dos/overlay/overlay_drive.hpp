// A drive that is a host folder looked at, never changed: every read comes
// from the real folder (the lower), every change is kept aside in a private
// upper folder, and the two show as one drive. A dry run works on it.
//
// In the upper folder:
// - a folder of the same name stands for each real folder a change was made
//   in; its files and folders show over the real one's;
// - a folder made on the overlay holds the marker ".qb-opaque": nothing of
//   a real folder of that name shows through it;
// - ".qb-gone.NAME" says that NAME of the real folder was removed.
// DOS spells no name that starts with a dot, so none of these is ever seen.
//
// A write is answered as the real drive would answer it: refused for a
// read-only file system, a read-only file or a real folder this process may
// not write in, and full once the changes kept aside would fill the real
// drive (its free space, less what they would take there, in its blocks).
#pragma once
#include "dos/drive/drive.hpp"
#include "dos/folder/folder_drive.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dos {

constexpr std::string_view OVERLAY_KIND = "overlay";
// The markers of the upper folder (see above).
constexpr std::string_view GONE_PREFIX = ".qb-gone.";
constexpr const char* OPAQUE_MARKER = ".qb-opaque";

class OverlayDrive : public Drive {
public:
    // The real folder at real_dir over the empty private folder upper_dir;
    // nullptr when either cannot be opened as a folder.
    static std::unique_ptr<OverlayDrive> open(const std::string& real_dir, const std::string& upper_dir);
    OverlayDrive(std::shared_ptr<FolderDrive> lower, std::shared_ptr<FolderDrive> upper);

    DosError stat(const DosPath& path, FileInfo& info) override;
    DosError list(const DosPath& dir, std::string_view pattern, std::vector<FileInfo>& entries) override;
    DosError open(const DosPath& path, OpenMode mode, std::unique_ptr<File>& file) override;
    DosError remove(const DosPath& path) override;
    DosError rename(const DosPath& from, const DosPath& to) override;
    DosError make_dir(const DosPath& path) override;
    DosError remove_dir(const DosPath& path) override;
    DosError free_space(DiskSpace& space) override;
    DosError identity(const DosPath& path, FileId& id) override;
    DosError program(const DosPath& path, Fd& executable) override;
    bool host_location(const DosPath& path, Fd& folder, std::string& host_name) override;
    std::string write_refusal() const override;
    // The real folder's: the account tells of the drive, not of the upper folder.
    std::string description() const override;
    std::string host_name_of(const DosPath& path) const override;
    // The one writer of the overlay is the one writer of its upper folder;
    // the real folder is never locked.
    DriveLock lock_for_run(std::string& error) override;
    DriveLock claim(const DosPath& path, std::string& error) override;
    void release_claims() override;
    HandOver hand_over() override;
    // A program runs in a tree copy of the view, and what it writes there is
    // kept aside, where programs_in_tree_copy (the utility disk: a host
    // program there expects its companion files in its current directory);
    // else in the caller's current directory.
    int run_program(const DosPath& path, const ProgramStart& start) override;
    void run_programs_in_tree_copy() { programs_in_tree_copy_ = true; }

private:
    // A folder of the merged view: its upper folder (when there is one yet)
    // and whether the real folder of that path shows in it.
    struct Level {
        Fd upper;
        bool real = false;
    };
    // What stands at the last name of a path.
    enum class Source { none, upper, real };
    struct Leaf {
        Level parent;
        Source source = Source::none;
        FileInfo info;
    };
    DosError level_of(const DosPath& path, std::size_t depth, Level& level) const;
    DosError leaf(const DosPath& path, Leaf& found) const;
    DosError upper_folder(const DosPath& dir, Fd& folder);
    DosError refusal(const DosPath& dir, const Level& level) const;
    bool real_non_file(const DosPath& path) const;
    void hide_real(int upper_parent, const std::string& name, bool real_there);
    DosError copy_up_tree(const DosPath& from, int to_folder, const std::string& to_name);
    // The room: what the real drive would have left for a writer like this
    // process, after the changes kept aside (dos/overlay/overlay_room.cpp).
    std::uint64_t room() const;
    std::uint64_t block() const;
    std::uint64_t folder_cost() const;
    std::int64_t kept_aside(int upper_folder, const DosPath& dir, bool real) const;
    std::uint64_t real_usage(const DosPath& path) const;

    std::shared_ptr<FolderDrive> lower_;
    std::shared_ptr<FolderDrive> upper_;
    bool programs_in_tree_copy_ = false;
};

// The overlay handed over: the real folder's fields, then the upper folder's
// (each as the folder kind writes them).
std::shared_ptr<Drive> adopt_overlay_drive(std::string_view fields, const Adoption& how, std::string& error);

} // namespace dos
