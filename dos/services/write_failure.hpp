// Why a step that writes to a drive failed, as the host would say it: asked
// after the interpreter's line failed, since its exit status tells no reason.
#pragma once
#include <cstdint>
#include <string>

namespace dos {

// "read-only file system", "permission denied",
// "no space left on the drive", "the folder above it is missing" for a
// write of bytes_needed bytes at dos_path; "" when none of those holds.
std::string why_writing_fails(const char* dos_path, std::uint64_t bytes_needed = 1);

} // namespace dos
