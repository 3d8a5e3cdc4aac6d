// Drives across exec. A parent hands each drive to its children as
//   QB734_HANDED_L=KIND:FIELDS   (QB734_HANDED_DISK for the utility disk)
// beside QB734_DRIVE_L, the host path it was named by, which travels for
// messages only. The descriptors the kind named stay open across exec. A
// child that finds a hand-over takes that drive over from the descriptors
// or refuses to run; it never opens the named path again.
#pragma once
#include "dos/drive/drive.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace dos {

// A kind's adopter: the drive from fields as its own hand_over() wrote them,
// or nullptr with a one-line error when the descriptors are missing, closed
// or not what the fields say.
using Adopter = std::shared_ptr<Drive> (*)(std::string_view fields, const Adoption& how, std::string& error);

// "KIND:FIELDS", with the descriptors made to stay open across exec.
std::string export_hand_over(const HandOver& hand_over);

// The drive a child was handed (text as export_hand_over made it), by the
// adopter of its kind; nullptr and error for an unknown kind or a refusal.
std::shared_ptr<Drive> adopt_drive(std::string_view handed, const Adoption& how, std::string& error);

// The descriptor number of fields' field index (fields split at ','), or -1
// when it is not a number of a descriptor open in this process.
int handed_descriptor(std::string_view fields, std::size_t index);
// Field index as text ("" when there are fewer).
std::string_view handed_field(std::string_view fields, std::size_t index);

} // namespace dos
