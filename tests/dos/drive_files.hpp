// A DOS path from its text, and a file written through a drive as the DOS
// services write one, for tests that work on any kind of drive.
#pragma once
#include "dos/drive/drive.hpp"
#include "dos/names/dos_path.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace drive_files {

inline dos::DosPath at(std::string_view text)
{
    dos::DosPath path;
    EXPECT_EQ(dos::parse_path(text, path), dos::DosError::none) << text;
    return path;
}

inline dos::DosError write_file(dos::Drive& drive, std::string_view path, const std::string& bytes,
                                dos::OpenMode mode = dos::OpenMode::create)
{
    std::unique_ptr<dos::File> file;
    if (const dos::DosError error = drive.open(at(path), mode, file); error != dos::DosError::none) return error;
    if (!file->write(bytes.data(), bytes.size())) return dos::DosError::io_error;
    return file->commit();
}

} // namespace drive_files
