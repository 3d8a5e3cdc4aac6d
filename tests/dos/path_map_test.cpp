// DOS path to file: the canonical name, the case-blind lookup and the
// confinement to the drive's folder and the current directory, all seen
// through the drive operations (what a later stat, open or create reaches).
#include "dos/drive/drive_table.hpp"
#include "dos/drive/host.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using dos::DosError;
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
    scratch::DriveEnvironment clean; // the QB734_DRIVE_* set_drive exports, put back
    std::optional<scratch::WorkingDirectory> cwd;
};

// Where a DOS path leads: the error of the lookup, or none when the host
// file given is the one the drive reaches (an existing one by its identity,
// a new one by creating it there and removing it again).
DosError reaches(const char* dos_path, const std::optional<path>& host)
{
    dos::Located where;
    if (const DosError error = dos::locate(dos_path, where); error != DosError::none) return error;
    dos::FileId id;
    const DosError found = where.drive->identity(where.path, id);
    struct stat st {};
    if (host && lstat(host->c_str(), &st) == 0) {
        if (found != DosError::none) return found;
        return id == dos::FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}
                   ? DosError::none
                   : DosError::io_error;
    }
    if (found != DosError::file_not_found || !host) return found;
    std::unique_ptr<dos::File> made;
    if (const DosError error = where.drive->open(where.path, dos::OpenMode::create, made); error != DosError::none) {
        return error;
    }
    made->commit();
    const bool there = lstat(host->c_str(), &st) == 0 && S_ISREG(st.st_mode);
    where.drive->remove(where.path);
    return there ? DosError::none : DosError::io_error;
}

struct Case {
    const char* dos_path;
    const char* host; // relative to the scratch directory; null when refused
    DosError error;
};

TEST_F(PathMapTest, MapsDosPathsAndRefusesWhatLeavesTheDrives)
{
    const Case cases[] = {
        // canonical names
        {"c:\\qbmem", "c/QBMEM", DosError::none},
        {"C:\\QBMEM\\", "c/QBMEM", DosError::none},
        {"c:", "c", DosError::none},
        {"c:\\", "c", DosError::none},
        {"c:qbmem", "c/QBMEM", DosError::none},
        {"c:\\qbmem\\qmm.sys", "c/QBMEM/QMM.SYS", DosError::none},
        {"c:\\longfilename.text", "c/LONGFILE.TEX", DosError::none},
        {"c:\\qb8@z.m3q", "c/QB8@Z.M3Q", DosError::none},
        {"c:\\b&c$(x)", "c/B&C$(X)", DosError::none},
        {"c:\\readme.", "c/README", DosError::none},
        // case-blind lookup: the exact name first, then the first in sorted order
        {"c:\\qmm.sys", "c/QMM.SYS", DosError::none},
        {"c:\\CONFIG.SYS", "c/Config.sys", DosError::none},
        // dots resolve on the name alone, never above the root
        {"c:\\.\\qbmem\\.", "c/QBMEM", DosError::none},
        {"c:\\qbmem\\..\\config.sys", "c/Config.sys", DosError::none},
        {"c:\\..\\outside\\secret.txt", nullptr, DosError::path_not_found},
        {"c:\\qbmem\\..\\..\\x", nullptr, DosError::path_not_found},
        {"c:..", nullptr, DosError::path_not_found},
        // a symlink on a drive is never followed, whether it leads in or out
        {"c:\\inlink\\x.sys", nullptr, DosError::path_not_found},
        {"c:\\inlink", nullptr, DosError::file_not_found},
        {"c:\\out\\secret.txt", nullptr, DosError::path_not_found},
        {"c:\\out", nullptr, DosError::file_not_found},
        {"c:\\leak.txt", nullptr, DosError::file_not_found},
        {"c:\\dangle", nullptr, DosError::file_not_found},
        // device names are in every folder and no folder is one
        {"c:\\nul\\x.sys", nullptr, DosError::path_not_found},
        {"c:\\con.txt\\x", nullptr, DosError::path_not_found},
        // characters DOS forbids, '/' among them, and malformed names
        {"c:/config.sys", nullptr, DosError::path_not_found},
        {"c:\\qbmem/qmm.sys", nullptr, DosError::path_not_found},
        {"c:\\a<b", nullptr, DosError::path_not_found},
        {"c:\\a>b", nullptr, DosError::path_not_found},
        {"c:\\a|b", nullptr, DosError::path_not_found},
        {"c:\\a\"b", nullptr, DosError::path_not_found},
        {"c:\\a+b", nullptr, DosError::path_not_found},
        {"c:\\a b", nullptr, DosError::path_not_found},
        {"c:\\a*b", nullptr, DosError::path_not_found},
        {"c:\\a?b", nullptr, DosError::path_not_found},
        {"c:\\a\tb", nullptr, DosError::path_not_found},
        {"c:\\a.b.c", nullptr, DosError::path_not_found},
        {"c:\\.ext", nullptr, DosError::path_not_found},
        {"c:\\\\qbmem", nullptr, DosError::path_not_found},
        {"c:\\qbmem\\\\", nullptr, DosError::path_not_found},
        // drives that do not exist
        {"e:\\x", nullptr, DosError::invalid_drive},
        {"a:\\x", nullptr, DosError::invalid_drive},
        {"b:\\x", nullptr, DosError::invalid_drive},
        {"z:\\x", nullptr, DosError::invalid_drive},
        {"1:\\x", nullptr, DosError::invalid_drive},
        // no drive: the current directory, and nothing above it
        {"qmm.sys", "disk/QMM.SYS", DosError::none},
        {"\\qmm.sys", "disk/QMM.SYS", DosError::none},
        {"..\\c\\qmm.sys", nullptr, DosError::path_not_found},
        {"", "disk", DosError::none},
    };
    const auto outside_before = scratch::listing(tmp / "outside");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dos_path);
        EXPECT_EQ(reaches(c.dos_path, c.host ? std::optional<path>(tmp / c.host) : std::nullopt), c.error);
    }
    EXPECT_EQ(scratch::listing(tmp / "outside"), outside_before);
    EXPECT_EQ(scratch::read_file(tmp / "c/QMM.SYS"), "exact");
}

TEST_F(PathMapTest, WildcardLastKeepsThePatternCanonical)
{
    dos::DosPath parsed;
    EXPECT_EQ(dos::parse_path("c:\\qbmem\\*.sys", parsed, true), DosError::none);
    EXPECT_EQ(parsed.drive, 'C');
    EXPECT_EQ(parsed.components, (std::vector<std::string>{"QBMEM", "*.SYS"}));
    EXPECT_EQ(dos::parse_path("c:\\q*\\x", parsed, true), DosError::path_not_found);
    EXPECT_EQ(dos::parse_path("c:\\qbmem\\*.sys", parsed), DosError::path_not_found);
}

TEST_F(PathMapTest, DriveWhoseDirectoryVanishedFindsNothing)
{
    scratch::fs::remove(tmp / "d");
    dos::Located where;
    ASSERT_EQ(dos::locate("d:\\x.sys", where), DosError::none) << "the drive is the folder it opened";
    dos::FileInfo info;
    EXPECT_EQ(where.drive->stat(where.path, info), DosError::path_not_found);
    std::unique_ptr<dos::File> file;
    EXPECT_EQ(dos::open_file("d:\\x.sys", dos::OpenMode::create, file), DosError::path_not_found);
}

// A folder that may be searched but not listed is looked up by spellings
// alone, and a symlink in it leads nowhere either. Only an
// unprivileged user meets such a folder, so as root the lookup runs in a child
// that has given up root.
TEST_F(PathMapTest, SymlinkInAFolderThatCannotBeListedStillCannotLeadOut)
{
    scratch::fs::create_directories(tmp / "c/NOREAD");
    scratch::write_file(tmp / "c/NOREAD/SEEN.TXT", "seen");
    scratch::fs::create_directory_symlink(tmp / "outside", tmp / "c/NOREAD/OUT");
    for (const path& dir : {tmp.path(), tmp / "c", tmp / "outside"}) scratch::fs::permissions(dir, scratch::fs::perms(0755));
    scratch::fs::permissions(tmp / "c/NOREAD", scratch::fs::perms(0711));
    scratch::fs::permissions(tmp / "outside/secret.txt", scratch::fs::perms(0644));
    scratch::fs::permissions(tmp / "c/NOREAD/SEEN.TXT", scratch::fs::perms(0644));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(2);
        if (access((tmp / "c/NOREAD/SEEN.TXT").c_str(), R_OK) != 0) _exit(4); // the temporary folder is out of reach
        if (opendir((tmp / "c/NOREAD").c_str()) != nullptr) _exit(3); // the folder must be unlistable here
        dos::Located where;
        dos::FileInfo info;
        const bool refused = dos::locate("c:\\noread\\out\\secret.txt", where) == DosError::none &&
                             where.drive->stat(where.path, info) == DosError::path_not_found;
        const bool exact_found = dos::locate("c:\\noread\\seen.txt", where) == DosError::none &&
                                 where.drive->stat(where.path, info) == DosError::none;
        _exit(refused && exact_found ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3) GTEST_SKIP() << "no unprivileged user to look up as";
    if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "the unprivileged user cannot reach " << tmp.path();
    EXPECT_EQ(WEXITSTATUS(status), 0) << "c:\\noread\\out\\secret.txt resolved outside drive C:";
}

TEST_F(PathMapTest, DriveWhoseDirectoryIsASymlinkStaysUsable)
{
    scratch::fs::create_directory_symlink(tmp / "d", tmp / "d-link");
    dos::set_drive('E', (tmp / "d-link").string());
    EXPECT_EQ(reaches("e:\\x.sys", tmp / "d/X.SYS"), DosError::none);
}

TEST(DosNames, DeviceNamesWithAnyExtension)
{
    for (const char* name : {"CON", "NUL", "PRN", "AUX", "COM1", "COM4", "LPT1", "LPT3", "CLOCK$", "NUL.TXT", "CON.SYS"}) {
        EXPECT_TRUE(dos::is_device_name(name)) << name;
    }
    for (const char* name : {"CONFIG.SYS", "NULL", "COM5", "LPT4", "COM", "CLOCK", "XNUL"}) {
        EXPECT_FALSE(dos::is_device_name(name)) << name;
    }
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
