// What the terminal shows, kept as a copy so that only cells that changed
// since the last frame are written.
#pragma once
#include <cstdint>
#include <vector>

namespace pc {

class CellSink {
public:
    virtual ~CellSink() = default;
    virtual void put_cell(int row, int column, uint8_t character, uint8_t attribute) = 0;
};

class ScreenDiff {
public:
    // Writes to sink every cell of the frame that differs from what was shown
    // and remembers the frame; returns how many cells were written. A frame
    // of another size is written whole.
    int update(const uint8_t* cells, int columns, int rows, CellSink& sink);
    // The terminal lost what it showed (resize, a child program): the next
    // update writes every cell.
    void invalidate() { shown_.clear(); }

private:
    std::vector<uint16_t> shown_;
    int columns_ = 0;
    int rows_ = 0;
};

} // namespace pc
