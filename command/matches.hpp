// The host files a DOS file argument names: one name, a wildcard pattern,
// or a directory standing for all of its files.
#pragma once
#include "dos/host.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace command {

struct Match {
    std::string dos_name;  // canonical 8.3 name
    std::string host_path;
};

struct Expansion {
    dos::PathError error = dos::PathError::none;
    std::vector<Match> files; // regular files, sorted by name
    bool pattern = false;     // named by wildcards (or as a directory)
};

// directories_expand: a directory argument stands for its files ("*.*").
Expansion expand_files(std::string_view argument, bool directories_expand);

// The entries of a host directory under their DOS names (8.3 names only:
// a host name DOS cannot spell is not on the DOS disk).
struct Entry {
    std::string dos_name;
    std::string host_name;
};
std::vector<Entry> dos_entries(const std::string& host_dir);

// "C:\QBMEM" + "QMM.SYS" as DOS joins them.
std::string join_dos(std::string_view dir, std::string_view name);

// An entry may be a symlink to anywhere: only what resolves inside the
// root a DOS path starts from (dos::path_root) is on the drive.
bool resolves_inside(const std::string& host_path, const std::string& root);

bool is_directory(const std::string& host_path);
bool is_regular(const std::string& host_path);

} // namespace command
