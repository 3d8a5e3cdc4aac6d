// For the run of the confinement and race tests that takes the walk a kernel
// without openat2 leaves: with QB734_TEST_WITHOUT_OPENAT2 set, before any test
// (and any drive) starts, a seccomp filter makes openat2 answer ENOSYS in this
// process and every child it starts, as an old kernel would. The drive then
// finds out for itself, at its first step, that it has to walk the other way.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

#if defined(__x86_64__)
constexpr unsigned this_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned this_arch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned this_arch = 0;
#endif

bool wanted() { return std::getenv("QB734_TEST_WITHOUT_OPENAT2") != nullptr; }

bool refuse_openat2()
{
    if (this_arch == 0) return false;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, this_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Installed while the program starts, before main and so before any test.
const bool refused = wanted() && refuse_openat2();

TEST(WalkWithoutOpenat2, TheKernelCallIsRefusedWhenAsked)
{
    if (!wanted()) GTEST_SKIP() << "QB734_TEST_WITHOUT_OPENAT2 is not set: the usual walk is tested";
    ASSERT_TRUE(refused) << "no seccomp filter could be installed here";
    open_how how{};
    how.flags = O_PATH;
    errno = 0;
    EXPECT_EQ(syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how), -1);
    EXPECT_EQ(errno, ENOSYS);
}

} // namespace
