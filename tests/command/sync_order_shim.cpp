// Preloaded into the interpreter by a test: records, in $QB734_SYNC_LOG, the
// order of the calls that make a replaced file durable.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens, appends and closes on each call, so O_APPEND keeps lines in call order even when several
// processes share the log. Without the variable, or if the log can't be opened, nothing is
// recorded and the wrapped call still goes ahead.
void note(const char* what)
{
    const char* log = getenv("QB734_SYNC_LOG");
    if (!log) return;
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!write(fd, what, strlen(what));
    (void)!write(fd, "\n", 1);
    close(fd);
}

template <class Function>
Function next(const char* name)
{
    // RTLD_NEXT searches only the libraries after this one; a default lookup could find the
    // wrapper itself and recurse without end.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int fsync(int fd)
{
    struct stat st;
    // Noted before the real call, so a sync that then fails is logged too. A descriptor fstat
    // can't read counts as a file.
    note(fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "fsync folder" : "fsync file");
    auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

int fdatasync(int fd)
{
    note("fdatasync");
    auto real = next<int (*)(int)>("fdatasync");
    return real(fd);
}

int rename(const char* from, const char* to)
{
    note("rename");
    auto real = next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to)
{
    // Logged with the same word as rename, so the order reads alike whichever variant is called.
    note("rename");
    auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags)
{
    note("rename");
    auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return real(from_dir, from, to_dir, to, flags);
}

} // extern "C"
