// DOS path → host path: the canonical name, the case-blind lookup and the
// confinement to the drive's directory and the current directory.
#include "dos/host.hpp"
#include "tests/dos/scratch.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using dos::PathError;
using scratch::fs::path;

class PathMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* dir : {"c/QBMEM", "d", "disk", "outside"}) scratch::fs::create_directories(tmp / dir);
        scratch::write_file(tmp / "c/config.SYS", "lower");
        scratch::write_file(tmp / "c/Config.sys", "mixed");
        scratch::write_file(tmp / "c/QMM.SYS", "exact");
        scratch::write_file(tmp / "c/qmm.sys", "folded");
        scratch::write_file(tmp / "outside/secret.txt", "secret");
        scratch::fs::create_directory_symlink(tmp / "outside", tmp / "c/OUT");
        scratch::fs::create_symlink(tmp / "outside/secret.txt", tmp / "c/LEAK.TXT");
        scratch::fs::create_symlink(tmp / "outside/new.txt", tmp / "c/DANGLE");
        scratch::fs::create_directory_symlink("QBMEM", tmp / "c/INLINK");
        cwd.emplace(tmp / "disk");
        dos::reset_drives();
        dos::set_drive('C', (tmp / "c").string());
        dos::set_drive('D', (tmp / "d").string());
    }
    void TearDown() override { dos::reset_drives(); }

    scratch::TempDir tmp;
    std::optional<scratch::WorkingDirectory> cwd;
};

struct Case {
    const char* dos_path;
    const char* host;  // relative to the scratch directory; null when refused
    PathError error;
};

TEST_F(PathMapTest, MapsDosPathsAndRefusesWhatLeavesTheDrives)
{
    const Case cases[] = {
        // canonical names
        {"c:\\qbmem", "c/QBMEM", PathError::none},
        {"C:\\QBMEM\\", "c/QBMEM", PathError::none},
        {"c:", "c", PathError::none},
        {"c:\\", "c", PathError::none},
        {"c:qbmem", "c/QBMEM", PathError::none},
        {"c:\\qbmem\\qmm.sys", "c/QBMEM/QMM.SYS", PathError::none},
        {"c:\\longfilename.text", "c/LONGFILE.TEX", PathError::none},
        {"c:\\qb8@z.m3q", "c/QB8@Z.M3Q", PathError::none},
        {"c:\\b&c$(x)", "c/B&C$(X)", PathError::none},
        {"c:\\readme.", "c/README", PathError::none},
        // case-blind lookup: the exact name first, then the first in sorted order
        {"c:\\qmm.sys", "c/QMM.SYS", PathError::none},
        {"c:\\CONFIG.SYS", "c/Config.sys", PathError::none},
        // dots resolve on the name alone, never above the root
        {"c:\\.\\qbmem\\.", "c/QBMEM", PathError::none},
        {"c:\\qbmem\\..\\config.sys", "c/Config.sys", PathError::none},
        {"c:\\..\\outside\\secret.txt", nullptr, PathError::path_not_found},
        {"c:\\qbmem\\..\\..\\x", nullptr, PathError::path_not_found},
        {"c:..", nullptr, PathError::path_not_found},
        // symlinks: inside the drive allowed, leading out refused
        {"c:\\inlink\\x.sys", "c/INLINK/X.SYS", PathError::none},
        {"c:\\out\\secret.txt", nullptr, PathError::path_not_found},
        {"c:\\out", nullptr, PathError::path_not_found},
        {"c:\\leak.txt", nullptr, PathError::path_not_found},
        {"c:\\dangle", nullptr, PathError::path_not_found},
        // characters DOS forbids, '/' among them, and malformed names
        {"c:/config.sys", nullptr, PathError::path_not_found},
        {"c:\\qbmem/qmm.sys", nullptr, PathError::path_not_found},
        {"c:\\a<b", nullptr, PathError::path_not_found},
        {"c:\\a>b", nullptr, PathError::path_not_found},
        {"c:\\a|b", nullptr, PathError::path_not_found},
        {"c:\\a\"b", nullptr, PathError::path_not_found},
        {"c:\\a+b", nullptr, PathError::path_not_found},
        {"c:\\a b", nullptr, PathError::path_not_found},
        {"c:\\a*b", nullptr, PathError::path_not_found},
        {"c:\\a?b", nullptr, PathError::path_not_found},
        {"c:\\a\tb", nullptr, PathError::path_not_found},
        {"c:\\a.b.c", nullptr, PathError::path_not_found},
        {"c:\\.ext", nullptr, PathError::path_not_found},
        {"c:\\\\qbmem", nullptr, PathError::path_not_found},
        {"c:\\qbmem\\\\", nullptr, PathError::path_not_found},
        // drives that do not exist
        {"e:\\x", nullptr, PathError::invalid_drive},
        {"a:\\x", nullptr, PathError::invalid_drive},
        {"b:\\x", nullptr, PathError::invalid_drive},
        {"z:\\x", nullptr, PathError::invalid_drive},
        {"1:\\x", nullptr, PathError::invalid_drive},
        // no drive: the current directory, and nothing above it
        {"qmm.sys", "disk/QMM.SYS", PathError::none},
        {"\\qmm.sys", "disk/QMM.SYS", PathError::none},
        {"..\\c\\qmm.sys", nullptr, PathError::path_not_found},
        {"", "disk", PathError::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dos_path);
        PathError error = PathError::none;
        const std::optional<std::string> host = dos::host_path(c.dos_path, &error);
        EXPECT_EQ(error, c.error);
        if (c.host) {
            EXPECT_EQ(host, (tmp / c.host).string());
        } else {
            EXPECT_EQ(host, std::nullopt);
        }
    }
}

TEST_F(PathMapTest, WildcardLastKeepsThePatternCanonical)
{
    EXPECT_EQ(dos::host_path("c:\\qbmem\\*.sys", nullptr, {.wildcard_last = true}), (tmp / "c/QBMEM/*.SYS").string());
    EXPECT_EQ(dos::host_path("c:\\q*\\x", nullptr, {.wildcard_last = true}), std::nullopt);
    EXPECT_EQ(dos::host_path("c:\\qbmem\\*.sys"), std::nullopt);
}

TEST_F(PathMapTest, DriveWhoseDirectoryVanishedFindsNothing)
{
    scratch::fs::remove(tmp / "d");
    PathError error = PathError::none;
    EXPECT_EQ(dos::host_path("d:\\x.sys", &error), std::nullopt);
    EXPECT_EQ(error, PathError::path_not_found);
}

// A folder that may be searched but not listed hides its names from the
// case-blind lookup, yet a symlink in it still leads where it leads. Only an
// unprivileged user meets such a folder, so as root the lookup runs in a child
// that has given up root.
TEST_F(PathMapTest, SymlinkInAFolderThatCannotBeListedStillCannotLeadOut)
{
    scratch::fs::create_directories(tmp / "c/NOREAD");
    scratch::fs::create_directory_symlink(tmp / "outside", tmp / "c/NOREAD/OUT");
    for (const path& dir : {tmp.path(), tmp / "c", tmp / "outside"}) scratch::fs::permissions(dir, scratch::fs::perms(0755));
    scratch::fs::permissions(tmp / "c/NOREAD", scratch::fs::perms(0711));
    scratch::fs::permissions(tmp / "outside/secret.txt", scratch::fs::perms(0644));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(2);
        if (opendir((tmp / "c/NOREAD").c_str()) != nullptr) _exit(3); // the folder must be unlistable here
        PathError error = PathError::none;
        const bool refused = !dos::host_path("c:\\noread\\out\\secret.txt", &error) && error == PathError::path_not_found;
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3) GTEST_SKIP() << "no unprivileged user to look up as";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "c:\\noread\\out\\secret.txt resolved outside drive C:";
}

TEST_F(PathMapTest, DriveWhoseDirectoryIsASymlinkStaysUsable)
{
    scratch::fs::create_directory_symlink(tmp / "d", tmp / "d-link");
    dos::set_drive('E', (tmp / "d-link").string());
    EXPECT_EQ(dos::host_path("e:\\x.sys"), (tmp / "d/X.SYS").string());
}

TEST(DosNames, CanonicalNameCutsAndRefuses)
{
    EXPECT_EQ(dos::canonical_name("config.sys"), "CONFIG.SYS");
    EXPECT_EQ(dos::canonical_name("abcdefghij.klmn"), "ABCDEFGH.KLM");
    EXPECT_EQ(dos::canonical_name("*.sys"), std::nullopt);
    EXPECT_EQ(dos::canonical_name("*.sys", true), "*.SYS");
    EXPECT_EQ(dos::canonical_name("\xe9t\xe9"), "\xe9T\xe9"); // code page bytes are names too
    EXPECT_EQ(dos::canonical_name(""), std::nullopt);
    EXPECT_EQ(dos::canonical_name("."), std::nullopt);
}

TEST(DosNames, WildcardsMatchThe83Fields)
{
    struct Match {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Match cases[] = {
        {"*.SYS", "QMM.SYS", true},   {"*.SYS", "QSPOOL.EXE", false}, {"*.*", "README", true},
        {"*", "README", true},        {"*", "QMM.SYS", false},        {"Q?M.*", "QMM.SYS", true},
        {"Q?M.*", "QMML.SYS", false}, {"QM*.S*", "QMML.SYS", true},   {"QMM.SYS", "QMM.SYS", true},
        {"???", "AB", true},          {"QMM.SY?", "QMM.SY", true},
    };
    for (const Match& c : cases) {
        EXPECT_EQ(dos::wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
}

} // namespace
