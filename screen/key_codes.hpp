// What the program tests of a key word from read_key: the scan code (high
// byte) of a function or cursor key, the character (low byte) of the others.
#pragma once
#include <cstdint>

constexpr uint8_t SCAN_F1 = 0x3B;
constexpr uint8_t SCAN_UP = 0x48;
constexpr uint8_t SCAN_LEFT = 0x4B;
constexpr uint8_t SCAN_RIGHT = 0x4D;
constexpr uint8_t SCAN_DOWN = 0x50;
constexpr uint8_t SCAN_DELETE = 0x53;

constexpr uint8_t CHAR_BACKSPACE = 0x08;
constexpr uint8_t CHAR_ENTER = 0x0D;
constexpr uint8_t CHAR_ESCAPE = 0x1B;

constexpr uint8_t char_of(uint16_t key) { return static_cast<uint8_t>(key & 0xFF); }
constexpr uint8_t scan_of(uint16_t key) { return static_cast<uint8_t>(key >> 8); }
