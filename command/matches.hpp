// The files a DOS file argument names on its drive: one name, a wildcard
// pattern, or a directory standing for all of its files.
#pragma once
#include "dos/drive/drive_table.hpp"
#include "dos/drive/host.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace command {

struct Match {
    std::string dos_name; // canonical 8.3 name
    dos::DosPath path;
};

struct Expansion {
    dos::DosError error = dos::DosError::none;
    std::shared_ptr<dos::Drive> drive;
    std::vector<Match> files; // regular files, sorted by name
    bool pattern = false;     // named by wildcards (or as a directory)
};

// directories_expand: a directory argument stands for its files ("*.*").
Expansion expand_files(std::string_view argument, bool directories_expand);

// "C:\QBMEM" + "QMM.SYS" as DOS joins them.
std::string join_dos(std::string_view dir, std::string_view name);

// The interpreter's answer to a path that names no drive: empty when it does.
std::string_view drive_message(dos::DosError error);

} // namespace command
