// Whether a file or folder last changed at the times fstat gave can change
// again without those times moving on. Only then may what was read of it be
// kept and trusted while the times stay the same.
#pragma once
#include <sys/stat.h>

namespace dos {

// fd is the file or folder itself; st what fstat said of it just before
// it was read. A file system known to stamp in nanoseconds from the kernel's
// coarse clock settles within a tick of it; any other within 2 s (FAT's step).
bool times_settled(int fd, const struct stat& st);

} // namespace dos
