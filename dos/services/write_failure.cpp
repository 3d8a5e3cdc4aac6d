/*
 * Probes the drive after the fact, in a fixed order of parent folder, write refusal and free
 * space, and returns the first reason that holds.
 */
#include "dos/services/write_failure.hpp"

#include "dos/drive/drive_table.hpp"

namespace dos {

std::string why_writing_fails(const char* dos_path, std::uint64_t bytes_needed)
{
    Located where;
    if (dos_path == nullptr || locate(dos_path, where) != DosError::none || where.path.drive == 0) return "";
    if (!where.path.is_root()) {
        FileInfo above;
        const DosError error = where.drive->stat(where.path.parent(), above);
        // Any other stat error proves nothing about the folder, so the later checks still run.
        if (error == DosError::file_not_found || error == DosError::path_not_found || (error == DosError::none && !above.directory))
            return "the folder above it is missing";
    }
    if (std::string refusal = where.drive->write_refusal(); !refusal.empty()) return refusal;
    DiskSpace space;
    // Exactly enough room passes: 1 byte needed with 1 free gives no reason, with 0 free it does.
    if (where.drive->free_space(space) == DosError::none && space.free_bytes < bytes_needed)
        return "no space left on the drive";
    return "";
}

} // namespace dos
