// The private copies a dry run works on for its disk images: each image
// copied whole into a private folder, so that whatever the run and its
// children do lands there, and the images keep every byte. (A folder drive
// is not copied: an overlay keeps its changes aside, dos/overlay/.)
#pragma once
#include <string>

namespace dos {

// A disk image to a new file: sparse where the image is (its holes stay
// holes), a clone of its blocks where the file system can. False with why.
bool copy_image_file(const std::string& from, const std::string& to, std::string& error);

} // namespace dos
