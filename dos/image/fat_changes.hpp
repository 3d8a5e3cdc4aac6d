// Changes to a FAT volume made in-process, on the very 32-byte entry that
// a lookup by short name found: mtools matches long names as well, so a
// path given to it may reach another file than the one DOS means. Each
// write is flushed before the next, in the order that leaves at worst lost
// clusters after a crash.
#pragma once
#include "dos/image/fat_volume.hpp"
#include "dos/names/error.hpp"

#include <string_view>

namespace dos {

// Removes a file's or an empty folder's entry, its long name if any, then
// frees its clusters. A chain that is broken is not freed (io_error).
DosError remove_entry(int fd, FatVolume& volume, const FatEntry& entry);

// Gives the entry a new canonical 8.3 name in the same folder; a long name
// it had no longer fits it and goes.
DosError rename_entry(int fd, const FatEntry& entry, std::string_view new_name);

// The 11 stored bytes of a canonical name ("CONFIG.SYS" -> "CONFIG  SYS",
// a leading E5h as 05h).
void stored_bytes(std::string_view name, uint8_t* raw11);

} // namespace dos
