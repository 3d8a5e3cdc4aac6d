// DOS paths on their own, before any drive is asked: parsed, '.' and '..'
// resolved on the name, every component canonical 8.3. No host call here.
#pragma once
#include "dos/names/error.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace dos {

struct DosPath {
    // 'C'..'Y', or 0 for a path without a drive (the current directory,
    // the utility disk, which is a drive too).
    char drive = 0;
    // From the drive's root: canonical names, '..' never above the root.
    // Empty for the root itself.
    std::vector<std::string> components;

    bool is_root() const { return components.empty(); }
    const std::string& name() const { return components.back(); } // not for the root
    DosPath parent() const;
    DosPath child(std::string_view canonical) const;
};

// "C:\QBMEM\QMM.SYS", "C:QMM.SYS", "QBMEM\..\X", "\X". With wildcard_last
// the last component may hold * and ? (a pattern, kept canonical). Errors:
// invalid_drive for a letter outside C..Y (whether it is mounted is the
// drive table's business), path_not_found for a name DOS forbids, an empty
// inner component, '..' above the root, or a device name used as a folder.
DosError parse_path(std::string_view text, DosPath& path, bool wildcard_last = false);

// CON, NUL, PRN, AUX, COM1..COM4, LPT1..LPT3, CLOCK$, with any extension:
// names DOS keeps for devices in every folder. canonical is an 8.3 name.
bool is_device_name(std::string_view canonical);
bool is_null_device(std::string_view canonical); // NUL: writes vanish, reads end at once

} // namespace dos
