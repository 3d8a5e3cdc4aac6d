// A drive's whole tree copied to a host folder, and back: how a host program
// (the configuration module) runs from a utility disk that is an image. It
// runs in the host folder, sees the same files under the names DOS gives
// them, and what it writes there goes back to the drive afterwards.
#pragma once
#include "dos/drive/drive.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dos {

// What each file was when copied out: its size and a digest of its bytes,
// by its path relative to the folder ("QBMEM/QMM.SYS").
struct TreeSnapshot {
    struct Copy {
        std::uint64_t size = 0;
        std::uint64_t digest = 0;
    };
    std::map<std::string, Copy> files;
};

// A private folder under TMPDIR for a tree copy, removed with everything in
// it when it goes (and by a fatal signal before). Its path is empty when it
// could not be made.
class TreeCopyFolder {
public:
    TreeCopyFolder();
    ~TreeCopyFolder();
    TreeCopyFolder(const TreeCopyFolder&) = delete;
    TreeCopyFolder& operator=(const TreeCopyFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Copies every file and folder of the drive into host_dir (which exists and
// is empty), under the canonical DOS names. A disk image whose folders loop
// or whose chains cross is refused before anything is copied, and no copy
// grows past the drive's size; why (when given) then says what was wrong.
DosError copy_tree_out(Drive& drive, const std::string& host_dir, TreeSnapshot& snapshot, std::string* why = nullptr);

// Puts back into the drive each regular file of host_dir that is new or
// changed since copy_tree_out, making folders as needed, each file replaced
// whole. Files removed in host_dir stay on the drive; host names DOS cannot
// spell are left out (skipped counts them).
// Every file is tried, whatever happened to the one before: the first
// error is returned, and not_back (when given) gets each file that could not
// be put back, "QBMEM\A.CFG: Insufficient disk space".
DosError copy_tree_back(Drive& drive, const std::string& host_dir, const TreeSnapshot& snapshot, int* skipped = nullptr,
                        std::vector<std::string>* not_back = nullptr);

// Runs the program at path of drive in a tree copy of the whole drive, and
// puts back what it wrote (see Drive::run_program); -1 when there is no
// program there or the copy cannot be made.
int run_program_in_tree_copy(Drive& drive, const DosPath& path, const Drive::ProgramStart& start);

} // namespace dos
