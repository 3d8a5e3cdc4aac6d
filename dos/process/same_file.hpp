// Whether two host names lead to one file: its device and inode, never its name.
#pragma once
#include <sys/stat.h>

namespace dos {

inline bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace dos
