/*
 * Hops through the source by SEEK_DATA and SEEK_HOLE and copies just the stretches between them,
 * so a hole is passed over without a write.
 */
#include "dos/process/sparse_copy.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace dos {

bool copy_sparse(int from, int to, off_t size)
{
    // Sets the final length first, so a hole at the end needs no write. Bytes already in to below
    // size would stay wherever from has a hole, so to has to come in empty.
    if (ftruncate(to, size) != 0) return false;
    off_t at = 0;
    while (at < size) {
        off_t data = lseek(from, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) return true; // only a hole is left
            data = at;                       // no hole support: copy all
        }
        off_t hole = lseek(from, data, SEEK_HOLE);
        if (hole < 0) hole = size;
        // With no hole before the end, SEEK_HOLE gives the file's end, which may lie past size.
        hole = std::min(hole, size);
        while (data < hole) {
            off_t in = data;
            off_t out = data;
            const ssize_t moved = copy_file_range(from, &in, to, &out, static_cast<std::size_t>(hole - data), 0);
            if (moved > 0) {
                data += moved;
                continue;
            }
            if (moved < 0 && errno == EINTR) continue;
            if (moved == 0) {
                errno = EIO; // the file ended before its size
                return false;
            }
            // The kernel would not copy these two files: by hand.
            char buffer[1 << 16];
            const ssize_t got = pread(from, buffer, static_cast<std::size_t>(std::min<off_t>(sizeof buffer, hole - data)), data);
            if (got < 0) return false;
            if (got == 0) {
                errno = EIO;
                return false;
            }
            if (pwrite(to, buffer, static_cast<std::size_t>(got), data) != got) return false;
            data += got;
        }
        at = hole;
    }
    return true;
}

} // namespace dos
