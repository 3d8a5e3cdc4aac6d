// Preloaded into the interpreter by a test: copy_file_range as a host where
// it is missing or stops working mid-copy, as $QB734_COPY_RANGE says:
//   refuse - every call fails with ENOSYS (an old kernel, a filter);
//   once   - the first call copies at most 4096 bytes, every later one
//            fails with EXDEV (a file system that cannot).
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" ssize_t copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, size_t count,
                                   unsigned flags)
{
    static int calls = 0;
    const char* mode = getenv("QB734_COPY_RANGE");
    ++calls;
    if (mode && strcmp(mode, "refuse") == 0) {
        errno = ENOSYS;
        return -1;
    }
    if (mode && strcmp(mode, "once") == 0 && calls > 1) {
        errno = EXDEV;
        return -1;
    }
    using Real = ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned);
    const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "copy_file_range"));
    return real(in, in_offset, out, out_offset, count < 4096 ? count : 4096, flags);
}
