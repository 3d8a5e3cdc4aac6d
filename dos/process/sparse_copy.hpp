// A file's bytes into another open file at the same offsets, its holes kept
// as holes: the kernel copies where it can, and where it refuses (two file
// systems on an older kernel, a file system without the call) the bytes go
// through here.
#pragma once
#include <sys/types.h>

namespace dos {

// The first size bytes of from into to, which is cut to size first. False
// with errno on a read or write error, or when from is shorter than size.
bool copy_sparse(int from, int to, off_t size);

} // namespace dos
