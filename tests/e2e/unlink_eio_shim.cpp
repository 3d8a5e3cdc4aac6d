// Preloaded into qb734 and its interpreter by a test: removing a file whose
// name is one of $QB734_UNLINK_EIO (entries separated by ':') fails with EIO,
// as on a failing disk; every other removal goes through. An entry NAME*N
// lets the first N - 1 removals of NAME in each process through.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

int removals[16]; // of each entry, in this process

bool refused(const char* path)
{
    const char* names = getenv("QB734_UNLINK_EIO");
    if (!names || !path) return false;
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    const size_t length = strlen(name);
    int entry = 0;
    for (const char* at = names; *at && entry < 16; ++entry) {
        const char* end = strchr(at, ':');
        const size_t part = end ? static_cast<size_t>(end - at) : strlen(at);
        const char* count = static_cast<const char*>(memchr(at, '*', part));
        const size_t name_part = count ? static_cast<size_t>(count - at) : part;
        if (name_part == length && strncmp(at, name, length) == 0) {
            const int from = count ? atoi(count + 1) : 1;
            return ++removals[entry] >= from;
        }
        if (!end) break;
        at = end + 1;
    }
    return false;
}

} // namespace

extern "C" int unlinkat(int folder, const char* path, int flags)
{
    if ((flags & AT_REMOVEDIR) == 0 && refused(path)) {
        errno = EIO;
        return -1;
    }
    using Real = int (*)(int, const char*, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "unlinkat"));
    return real(folder, path, flags);
}

extern "C" int unlink(const char* path)
{
    if (refused(path)) {
        errno = EIO;
        return -1;
    }
    using Real = int (*)(const char*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "unlink"));
    return real(path);
}
