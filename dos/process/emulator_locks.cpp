/*
 * Reads the kernel's lock table once and picks out, by device and inode, the files with an
 * open-file-description lock over either of two QEMU permission bytes.
 */
#include "dos/process/emulator_locks.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/sysmacros.h>

namespace dos {

// A file appears once for each matching lock, so duplicates are possible; an unreadable table
// gives an empty list, the same as no locks.
std::vector<std::pair<dev_t, ino_t>> files_kept_from_writers()
{
    std::vector<std::pair<dev_t, ino_t>> files;
    std::ifstream table("/proc/locks");
    std::string line;
    while (std::getline(table, line)) {
        // "1: OFDLCK ADVISORY READ -1 08:01:5678 101 101"; waiters are marked "->".
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, file, first, last;
        fields >> number >> kind;
        if (kind == "->" || kind != "OFDLCK") continue;
        fields >> mode >> access >> pid >> file >> first >> last;
        unsigned major_number = 0, minor_number = 0;
        unsigned long long inode = 0;
        // Device numbers are hexadecimal but the inode is decimal: 08:01:5678 gives major 8, minor
        // 1, inode 5678.
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3) continue;
        const bool ends = last == "EOF";
        const long long from = std::atoll(first.c_str());
        const long long to = ends ? -1 : std::atoll(last.c_str());
        // A range to the end of the file is no emulator's (see emulator_lock_on).
        bool covers = false;
        // Both ends of a range are inclusive, so a one-byte lock has first equal to last.
        for (const off_t byte : {QEMU_WRITE_PERMISSION_BYTE, QEMU_WRITE_UNSHARED_BYTE})
            covers = covers || (!ends && from <= byte && byte <= to);
        if (covers) files.emplace_back(makedev(major_number, minor_number), static_cast<ino_t>(inode));
    }
    return files;
}

} // namespace dos
