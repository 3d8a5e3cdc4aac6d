/*
 * Compares each character and attribute pair of a frame with the word remembered for its position,
 * passes the ones that differ to the sink and updates the memory in the same pass.
 */
#include "pc/screen_diff.hpp"

namespace pc {

int ScreenDiff::update(const uint8_t* cells, int columns, int rows, CellSink& sink)
{
    const std::size_t count = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
    const bool whole = columns != columns_ || rows != rows_ || shown_.size() != count;
    if (whole) {
        shown_.assign(count, 0);
        columns_ = columns;
        rows_ = rows;
    }
    int written = 0;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const std::size_t index = static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                                      static_cast<std::size_t>(column);
            // Offsets wrap at 64 KiB, as the cell address does in the segment.
            const uint8_t* cell = cells + static_cast<uint16_t>(index * 2);
            const auto word = static_cast<uint16_t>(cell[0] | cell[1] << 8);
            // The zeros filled in above are no record of what was shown: a cell of two zero bytes
            // would match them and go unwritten, so a whole pass skips the comparison.
            if (!whole && shown_[index] == word) continue;
            shown_[index] = word;
            sink.put_cell(row, column, cell[0], cell[1]);
            ++written;
        }
    }
    return written;
}

} // namespace pc
