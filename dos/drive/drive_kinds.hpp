// The adopter of each kind of drive, by the tag its hand-over carries.
#pragma once
#include "dos/drive/hand_over.hpp"

#include <string_view>

namespace dos {

// nullptr for a tag no kind has.
Adopter adopter_of(std::string_view kind);

} // namespace dos
