// A volume's folder tree checked before it is copied out whole: every
// folder's clusters met once, no cluster in two chains. A crafted or damaged
// disk with a folder entry that points back at a folder above it would
// otherwise be copied for ever, and a cross-linked cluster copied twice.
#pragma once
#include "dos/image/fat_volume.hpp"

#include <optional>
#include <string>

namespace dos {

// A one-line account of the first loop, cross-link or broken folder chain
// met, naming the entry ("the folder A\LOOP leads back to A"), or nullopt.
std::optional<std::string> tree_damage(const FatVolume& volume);

} // namespace dos
