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

class FolderDrive : public Drive {
public:
    // The folder at host_dir (a symlink to it is fine: the person chose it);
    // nullptr when it cannot be opened as a folder, or when the folder opened
    // is the host's root.
    static std::unique_ptr<FolderDrive> open(const std::string& host_dir);
    explicit FolderDrive(Fd root) : root_(std::move(root)) {}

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

    int root_fd() const { return root_.get(); }
    // How many times a folder was read whole, for the tests and benchmarks.
    std::uint64_t folder_reads() const { return names_.folder_reads(); }

private:
    // The last component of a path: its folder, and what stands at its name.
    struct Leaf {
        Fd folder;
        std::optional<std::string> host_name; // absent: nothing of that name
        struct stat st {};
    };
    DosError folder_of(const DosPath& path, std::size_t depth, Fd& folder) const;
    DosError leaf(const DosPath& path, Leaf& found) const;

    Fd root_; // O_PATH
    mutable FolderNames names_; // a lookup changes nothing on the drive
};

} // namespace dos
