/*
 * Turns video memory into text and stores it in a file. write_screen_dump opens and checks the
 * target first, then calls screen_dump, which takes the cursor, size and displayed segment from
 * the machine and leaves the layout to format_screen_dump. That last step uses only its arguments,
 * so it also works on cells from elsewhere.
 */
#include "pc/screen_dump.hpp"
#include "pc/cp437.hpp"
#include "pc/machine.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pc {

std::string format_screen_dump(const uint8_t* cells, int columns, int rows, int cursor_row, int cursor_column)
{
    std::string out = "screen " + std::to_string(columns) + "x" + std::to_string(rows) + " cursor " +
                      std::to_string(cursor_row) + "," + std::to_string(cursor_column) + "\n";
    // Offsets wrap at 64 KiB, as the cell address does in the segment.
    auto cell = [&](int row, int column) {
        // A cell is two bytes, character then attribute: row 1, column 2 of 80 columns lies at (80
        // + 2) * 2 = 164.
        return cells + static_cast<uint16_t>((row * columns + column) * 2);
    };
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) append_utf8(out, cp437_to_unicode(cell(row, column)[0]));
        out += '\n';
    }
    out += '\n';
    static constexpr char hex[] = "0123456789ABCDEF";
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const uint8_t attribute = cell(row, column)[1];
            out += hex[attribute >> 4];
            out += hex[attribute & 0x0F];
        }
        out += '\n';
    }
    return out;
}

std::string screen_dump()
{
    uint8_t row = 0;
    uint8_t column = 0;
    bios_get_cursor(row, column);
    // The BIOS data area holds the number of the last row, counted from zero, so 24 means 25 rows.
    return format_screen_dump(segment_memory(displayed_segment()), bda_read16(BDA_COLUMNS), bda_read8(BDA_LAST_ROW) + 1, row,
                              column);
}

bool write_screen_dump(const std::string& path, std::string& error)
{
    // Never waits at exit: a FIFO or device put at the name since the start is refused.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    struct stat st {};
    // The open descriptor is checked, not the path, so the file tested is the one written.
    // Truncation waits until after this test, which is why open has no O_TRUNC.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        error = "cannot write the screen dump " + path + ": it is not a regular file";
        return false;
    }
    const std::string text = screen_dump();
    bool written = fd >= 0 && ftruncate(fd, 0) == 0;
    for (std::size_t done = 0; written && done < text.size();) {
        // write may take only part of the text; done marks where the next call continues.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (fd >= 0 && close(fd) != 0) written = false;
    if (!written) {
        error = "cannot write the screen dump " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace pc
