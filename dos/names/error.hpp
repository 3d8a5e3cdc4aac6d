// What a DOS service can answer, and the one table of the messages the
// command interpreter prints for them.
#pragma once
#include <string_view>

namespace dos {

enum class DosError {
    none,
    invalid_drive,  // no such drive letter mounted
    path_not_found, // a folder on the way is missing, is no folder, or the name is not DOS's
    file_not_found, // the last name is not a file (or folder, where either will do)
    access_denied,  // read-only file, a folder where a file is meant, a device name, a non-DOS file
    exists,         // the name is taken (MD, REN, a create that must not replace)
    disk_full,      // no space or quota left, or the file size limit
    io_error,       // anything else the host reported
};

// The interpreter's text for an error ("Access denied").
constexpr std::string_view message(DosError error)
{
    switch (error) {
    case DosError::none: return "";
    case DosError::invalid_drive: return "Invalid drive specification";
    case DosError::path_not_found: return "Path not found";
    case DosError::file_not_found: return "File not found";
    case DosError::access_denied: return "Access denied";
    case DosError::exists: return "Duplicate file name or file not found";
    case DosError::disk_full: return "Insufficient disk space";
    case DosError::io_error: return "File creation error";
    }
    return "";
}

// The DOS error for a host errno.
DosError from_errno(int error);

} // namespace dos
