// Files of an image drive read and written through the drive itself, as the
// DOS services use it.
#pragma once
#include "dos/image/image_drive.hpp"
#include "tests/dos/image_tools.hpp"

#include <memory>
#include <string>
#include <vector>

namespace image_tools {

// The whole file, or "<error>" when it cannot be opened.
inline std::string read_through(dos::ImageDrive& drive, const dos::DosPath& path)
{
    std::unique_ptr<dos::File> file;
    if (drive.open(path, dos::OpenMode::read, file) != dos::DosError::none) return "<error>";
    std::string bytes;
    char buffer[1000];
    long got = 0;
    while ((got = file->read(buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
}

inline dos::DosError write_through(dos::ImageDrive& drive, const dos::DosPath& path, const std::string& bytes,
                                   dos::OpenMode mode = dos::OpenMode::replace)
{
    std::unique_ptr<dos::File> file;
    const dos::DosError error = drive.open(path, mode, file);
    if (error != dos::DosError::none) return error;
    if (!file->write(bytes.data(), bytes.size())) return dos::DosError::io_error;
    return file->commit();
}

} // namespace image_tools
