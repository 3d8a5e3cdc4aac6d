// The private copies a dry run works on: each drive's folder tree or disk
// image copied whole into a private folder, so that whatever the run and
// its children do lands there, and the drives keep every byte.
#pragma once
#include <string>

namespace dos {

// A disk image to a new file: sparse where the image is (its holes stay
// holes), a clone of its blocks where the file system can. False with why.
bool copy_image_file(const std::string& from, const std::string& to, std::string& error);

// A folder with its regular files and folders, their modes and times, to a
// new folder; links, FIFOs and devices are left out, as no drive shows them.
// False with why.
bool copy_folder_tree(const std::string& from, const std::string& to, std::string& error);

} // namespace dos
