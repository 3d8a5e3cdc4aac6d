// A drive that is a host folder. Its root is opened once; every path is
// walked from there one component at a time, each folder opened relative to
// its parent's descriptor without following a symlink, and the last step is
// an *at call on the parent's descriptor: no host path string is ever
// resolved again, so a concurrent swap of names cannot lead off the drive.
#pragma once
#include "dos/drive/drive.hpp"
#include "dos/folder/folder_names.hpp"

#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace dos {

std::shared_ptr<Drive> adopt_folder_drive(std::string_view fields, const Adoption& how, std::string& error);

// Whether the folder start, or one above it up to the host's root, is held
// by another program's drive: what lies inside a held folder (an image
// file, say) is held with it.
bool held_on_the_way_up(int start);

class FolderDrive : public Drive {
public:
    // The folder at host_dir (a symlink to it is fine: the person chose it);
    // nullptr when it cannot be opened as a folder, or when the folder opened
    // is the host's root.
    static std::unique_ptr<FolderDrive> open(const std::string& host_dir);
    // label: the host path it was named by, for messages when the folder
    // itself cannot tell (it vanished).
    explicit FolderDrive(Fd root, std::string label = {}) : root_(std::move(root)), label_(std::move(label)) {}
    ~FolderDrive() override;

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
    std::string description() const override;
    std::string write_refusal() const override;
    std::string host_name_of(const DosPath& path) const override;
    DriveLock lock_for_run(std::string& error) override;
    DriveLock claim(const DosPath& path, std::string& error) override;
    void release_claims() override;
    HandOver hand_over() override;
    // A program runs in the drive's folder, as it was handed over: its own
    // files land on the drive, never in this program's current directory.
    int run_program(const DosPath& path, const ProgramStart& start) override;

    int root_fd() const { return root_.get(); }
    // Reads leave the access times of files and folders as they were, where
    // the host lets this process: a drive that is only looked at (the real
    // drive under a dry run's overlay).
    void keep_access_times()
    {
        keep_access_times_ = true;
        names_.keep_access_times();
    }
    // How many times a folder was read whole, for the tests and benchmarks.
    std::uint64_t folder_reads() const { return names_.folder_reads(); }

private:
    friend std::shared_ptr<Drive> adopt_folder_drive(std::string_view fields, const Adoption& how, std::string& error);
    // The last component of a path: its folder, and what stands at its name.
    struct Leaf {
        Fd folder;
        std::optional<std::string> host_name; // absent: nothing of that name
        struct stat st {};
    };
    DosError folder_of(const DosPath& path, std::size_t depth, Fd& folder) const;
    DosError leaf(const DosPath& path, Leaf& found) const;

    Fd root_; // O_PATH
    std::string label_;
    // The folder opened for reading, holding its lock (flock): for the run
    // (taken here or handed over), or for one command.
    Fd run_lock_;
    Fd claim_lock_;
    mutable FolderNames names_; // a lookup changes nothing on the drive
    bool keep_access_times_ = false;
};

constexpr std::string_view FOLDER_KIND = "folder";
// The folder drive handed over: "ROOT,DEVICE,NODE,LOCK" (LOCK -1 for none).
std::shared_ptr<Drive> adopt_folder_drive(std::string_view fields, const Adoption& how, std::string& error);

} // namespace dos
