/*
 * Checks which DOS paths path_is_valid accepts: a drive letter, a colon and one backslash, then a
 * rest without doubled backslashes or the characters <, > and |. The tests mount and unmount
 * drives through the fixture before asking, because the answer for C and later letters depends on
 * which drives exist at that moment, while A and B pass without one.
 */
#include "install_fixture.hpp"

#include "install/install.hpp"

namespace install_test {
namespace {

struct PathCase {
    const char* path;
    // Compared exactly with the result, so an accepted path has to give 1 and not just some
    // nonzero value.
    int16_t valid;
};

class PathValidation : public InstallFixture {};

// Only drive C is mounted here.
TEST_F(PathValidation, FormOfThePathOnAMachineWithDriveC)
{
    const PathCase cases[] = {
        {"c:\\qbmem", 1},
        {"C:\\QBMEM", 1},
        {"c:\\config.bak", 1},
        {"c:\\", 1},
        {"c:\\qbmem\\", 1},
        {"c:\\..\\..\\x", 1},          // the name behind the prefix is DOS's business
        {"a:\\x", 1},                   // A and B are never probed
        {"B:\\", 1},
        {"c:\\\\qbmem", 0},
        {"c:\\qb\\\\mem", 0},
        {"c:\\qbmem\\\\", 0},
        {"c:qbmem", 0},
        {"c:/qbmem", 0},
        {"c;\\qbmem", 0},
        {"1:\\qbmem", 0},
        {"\xE3:\\qbmem", 0},            // not an ASCII letter
        {"@:\\", 0},                    // just below A
        {"[:\\", 0},                    // just above Z
        {"", 0},
        {"c", 0},
        {"c:", 0},
        {"c:\\a<b", 0},
        {"c:\\a>b", 0},
        {"c:\\a|b", 0},
        {"<c:\\qbmem", 0},
        {"d:\\qbmem", 0},
        {"z:\\", 0},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(path_is_valid(c.path), c.valid) << '"' << c.path << '"';
    }
}

struct DriveCase {
    const char* name;
    const char* mounted; // letters besides C
    bool drive_c;
    PathCase paths[3];
};

TEST_F(PathValidation, DriveLimitIsTheFirstDriveDosDoesNotKnow)
{
    // The limit is the first missing letter from C on: with C and E mounted it is D, so e:\x fails
    // although E exists.
    const DriveCase cases[] = {
        {"C and D", "D", true, {{"d:\\x", 1}, {"D:\\", 1}, {"e:\\x", 0}}},
        {"E behind a gap", "E", true, {{"e:\\x", 0}, {"d:\\x", 0}, {"c:\\x", 1}}},
        {"every drive to Y", "DEFGHIJKLMNOPQRSTUVWXY", true, {{"y:\\x", 1}, {"Y:\\", 1}, {"z:\\x", 0}}},
        {"no drive C", "D", false, {{"c:\\qbmem", 0}, {"d:\\x", 0}, {"a:\\x", 1}}},
    };
    for (const DriveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share one fixture. Without this, D from the first row would close the gap in the
        // second and e:\x would pass.
        for (char letter = 'D'; letter <= 'Y'; ++letter) unmount_drive(letter);
        if (c.drive_c) {
            mount_drive('C');
        } else {
            unmount_drive('C');
        }
        for (const char* letter = c.mounted; *letter; ++letter) mount_drive(*letter);
        for (const PathCase& p : c.paths) EXPECT_EQ(path_is_valid(p.path), p.valid) << p.path;
    }
}

TEST_F(PathValidation, DriveProbeIsAskedAgainOnEveryCall)
{
    EXPECT_EQ(path_is_valid("d:\\x"), 0);
    mount_drive('D');
    EXPECT_EQ(path_is_valid("d:\\x"), 1);
    unmount_drive('D');
    EXPECT_EQ(path_is_valid("d:\\x"), 0);
}

TEST_F(PathValidation, DriveWhoseDirectoryVanishedIsMissing)
{
    const fs::path dir = mount_drive('D');
    // The drive is not unmounted, only its directory goes.
    fs::remove(dir);
    EXPECT_EQ(path_is_valid("d:\\x"), 0);
}

} // namespace
} // namespace install_test
