// The display of unattended runs and tests: keys from a queue, nothing shown.
#pragma once
#include "pc/machine.hpp"

#include <deque>

namespace pc {

// Keys leave the queue in the order they came, push_key adding behind those still waiting.
class HeadlessDisplay : public Display {
public:
    HeadlessDisplay() = default;
    explicit HeadlessDisplay(std::deque<uint16_t> keys) : keys_(std::move(keys)) {}

    void push_key(uint16_t key) { keys_.push_back(key); }
    std::size_t keys_left() const { return keys_.size(); }
    int bells() const { return bells_; }

    void present(const uint8_t*, int, int, int, int) override {}
    std::optional<uint16_t> wait_key() override
    {
        // An empty queue answers at once instead of blocking. bios_read_key turns that into a
        // ProgramExit with status 3, so a run short of keys ends.
        if (keys_.empty()) return std::nullopt;
        uint16_t key = keys_.front();
        keys_.pop_front();
        return key;
    }
    void bell() override { ++bells_; }

private:
    std::deque<uint16_t> keys_;
    int bells_ = 0;
};

} // namespace pc
