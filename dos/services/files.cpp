// Functions 43h, 56h and 41h on the drives.
#include "dos/services/dos.hpp"
#include "dos/drive/drive_table.hpp"

namespace {

// A device name (NUL, CON...) stands for no file here.
bool locate_file(const char* text, dos::Located& where)
{
    return dos::locate(text ? text : "", where) == dos::DosError::none &&
           (where.path.is_root() || !dos::is_device_name(where.path.name()));
}

} // namespace

int16_t file_exists(const char* path) { return file_attributes(path) == -1 ? -1 : 0; }

int16_t file_attributes(const char* path)
{
    dos::Located where;
    dos::FileInfo info;
    if (!locate_file(path, where) || where.drive->stat(where.path, info) != dos::DosError::none) return -1;
    return static_cast<int16_t>((info.directory ? DOS_ATTRIBUTE_DIRECTORY : 0) |
                                (info.read_only ? DOS_ATTRIBUTE_READ_ONLY : 0));
}

int16_t rename_file(const char* old_name, const char* new_name)
{
    dos::Located from;
    dos::Located to;
    if (!locate_file(old_name, from) || !locate_file(new_name, to) || from.path.is_root() || to.path.is_root()) {
        return -1;
    }
    // DOS renames within one drive only ("Not same device"), never over an existing name.
    if (from.path.drive != to.path.drive) return -1;
    return from.drive->rename(from.path, to.path) == dos::DosError::none ? 0 : -1;
}

int16_t delete_file(const char* path)
{
    dos::Located where;
    if (!locate_file(path, where) || where.path.is_root()) return -1;
    return where.drive->remove(where.path) == dos::DosError::none ? 0 : -1;
}
