// Installations by the real qb734 and its interpreter on a drive C: that is
// against them: a folder, a link, a FIFO or a read-only file where a file
// should be, device names typed as the destination or the backup name, and
// COMSPEC settings that name no program. Each ends in the failure window (or
// in a whole installation where nothing was wrong for DOS), and nothing
// outside what DOS can see is written through.
#include "expected_screen.hpp"
#include "process.hpp"
#include "qb734_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The key script of an installation whose typed text replaces a field's default.
std::string retype(int backspaces, const std::string& text)
{
    std::string keys;
    // Each key name ends in a space because the script separates its keys by spaces. retype(8,
    // "c:\\nul") gives Backspace eight times, then the quoted text and Enter. The count must equal
    // the length of the default being erased: 8 fits c:\qbmem and 13 fits c:\config.bak.
    for (int i = 0; i < backspaces; ++i) keys += "Backspace ";
    return keys + "\"" + text + "\" Enter";
}

const std::string INSTALL = "Down Enter Enter";
// One Enter short of INSTALL, so the typed text lands in the destination field. The trailing space
// keeps the next key apart.
const std::string INSTALL_TO = "Down Enter "; // then the typed destination
// The y and n answer questions that come up because CONFIG.BAK already exists, so a case using
// this script has to create that file in its arrange step.
const std::string NEW_BACKUP_NAME = "Down Enter Enter y n "; // then the typed name

struct RunResult {
    int status = -1;
    std::string screen; // the dump's rows, as text
    std::string err;
};

class HostileDrive : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are initialised from it, in order of
    // declaration.
    scratch::TempDir temp;
    fs::path disk = temp.path() / "s" / "disk";
    fs::path drive_c = temp.path() / "s" / "drive_c";
    // Beside the sample folder rather than in it, so a link from drive_c to this file leads off
    // the drive.
    fs::path outside = temp.path() / "outside.txt";

    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no case starts without the
        // sample's disk and drive_c folders.
        ASSERT_EQ(e2e::run_process({QB734_BINARY, "--sample", (temp.path() / "s").string()}).status, 0);
        std::ofstream(outside) << "outside the drive\n";
    }

    // Plays the keys in a headless qb734 started in the utility disk's folder, then returns its
    // status, its stderr and the last screen as text.
    RunResult run(const std::string& keys, std::map<std::string, std::string> env = {}, bool comspec_unset = true)
    {
        std::ofstream(temp.path() / "run.keys") << keys << "\n";
        e2e::ProcessOptions options;
        options.directory = disk.string();
        options.env = std::move(env);
        options.unset_env = {"QB734_DRIVE_LOCK_C"};
        // A COMSPEC inherited from the tester's shell would choose another interpreter. The
        // COMSPEC test passes false because it supplies the variable through env.
        if (comspec_unset) options.unset_env.push_back("COMSPEC");
        const fs::path dump = temp.path() / "dump";
        const e2e::ProcessResult result =
            e2e::run_process({QB734_BINARY, "--headless", "--keys", (temp.path() / "run.keys").string(), "--dump",
                              dump.string(), "--drive", "C=" + drive_c.string()},
                             options);
        RunResult out{result.status, "", result.err};
        const e2e::DumpedScreen screen = e2e::parse_dump(scratch::read_file(dump));
        // The newline after each row keeps a search from matching across two rows, so a text
        // looked for on the screen must fit within one row.
        for (const auto& row : screen.characters) out.screen += std::string(row.begin(), row.end()) + "\n";
        return out;
    }
};

// One hostile state of the drive. The loop calls arrange on a drive holding only the old
// CONFIG.SYS, plays keys, compares screen and stderr, and then calls check on what is left.
struct HostileCase {
    const char* name;
    // The loop calls this without testing it, and an empty std::function throws, so a case with
    // nothing to prepare passes a lambda with an empty body.
    std::function<void(const fs::path& drive_c, const fs::path& outside)> arrange;
    std::string keys;
    const char* window_line; // in the failure window; nullptr: the installation completes
    std::function<void(const fs::path& drive_c, const fs::path& outside)> check;
    // Text that stderr must not contain, such as a claim of a backup that was never made. Cases
    // that leave it out get nullptr and skip the comparison.
    const char* not_told = nullptr; // in the account on stderr
};

// The cases share one drive folder and run in turn, each from a freshly reset drive, so their
// order does not matter. SCOPED_TRACE puts the case's name on its failures.
TEST_F(HostileDrive, EveryInstallationEndsTruthfullyAndWritesNothingThrough)
{
    // Read before the loop wipes the drive; it serves both to restore CONFIG.SYS for each case and
    // to compare it afterwards.
    const std::string old_config = scratch::read_file(drive_c / "CONFIG.SYS");
    const auto config_sys_kept = [old_config](const fs::path& c, const fs::path&) {
        EXPECT_EQ(scratch::read_file(c / "CONFIG.SYS"), old_config);
    };
    const auto no_host_file = [config_sys_kept](const char* name) {
        // The returned lambda outlives this call, so it captures by value. It searches subfolders
        // too, because c:\qbmem\aux.sys would leave its file inside QBMEM.
        return [config_sys_kept, name](const fs::path& c, const fs::path& o) {
            config_sys_kept(c, o);
            for (const auto& entry : fs::recursive_directory_iterator(c))
                EXPECT_NE(entry.path().filename().string(), name) << entry.path();
        };
    };
    const HostileCase cases[] = {
        {"CONFIG.SYS is a folder",
         [](const fs::path& c, const fs::path&) {
             fs::remove(c / "CONFIG.SYS");
             fs::create_directory(c / "CONFIG.SYS");
         },
         INSTALL, "  C:\\CONFIG.SYS exists but cannot be",
         [](const fs::path& c, const fs::path&) { EXPECT_TRUE(fs::is_empty(c / "CONFIG.SYS")) << "nothing inside it"; }},
        {"CONFIG.SYS is read-only", [](const fs::path& c, const fs::path&) { chmod((c / "CONFIG.SYS").c_str(), 0444); },
         INSTALL, "  C:\\CONFIG.SYS could not be replaced",
         [config_sys_kept](const fs::path& c, const fs::path& o) {
             config_sys_kept(c, o);
             struct stat st {};
             ASSERT_EQ(stat((c / "CONFIG.SYS").c_str(), &st), 0);
             // The mask drops the file type and keeps the permission bits. An unchanged 0444 shows
             // that the mode survived as well as the text.
             EXPECT_EQ(st.st_mode & 07777, 0444u);
         }},
        {"CONFIG.SYS is a FIFO",
         [](const fs::path& c, const fs::path&) {
             // mkfifo fails on a name already taken, so the file goes first. The check looks only
             // at the type, since opening a FIFO for reading blocks while nobody has it open for
             // writing.
             fs::remove(c / "CONFIG.SYS");
             ASSERT_EQ(mkfifo((c / "CONFIG.SYS").c_str(), 0644), 0);
         },
         INSTALL, "  C:\\CONFIG.SYS could not be replaced",
         [](const fs::path& c, const fs::path&) { EXPECT_TRUE(fs::is_fifo(c / "CONFIG.SYS")); }},
        {"CONFIG.SYS is a symlink out of the drive",
         [](const fs::path& c, const fs::path& o) {
             fs::remove(c / "CONFIG.SYS");
             fs::create_symlink(o, c / "CONFIG.SYS");
         },
         INSTALL, "  C:\\CONFIG.SYS could not be replaced",
         [](const fs::path& c, const fs::path& o) {
             EXPECT_EQ(scratch::read_file(o), "outside the drive\n");
             // The link must survive as a link: neither written through nor replaced by a plain
             // file.
             EXPECT_TRUE(fs::is_symlink(c / "CONFIG.SYS"));
         }},
        {"CONFIG.SYS is a second hard link of a file outside",
         [](const fs::path& c, const fs::path& o) {
             fs::remove(c / "CONFIG.SYS");
             // Both names now share one inode, so writing CONFIG.SYS in place would change the
             // outside file too.
             fs::create_hard_link(o, c / "CONFIG.SYS");
         },
         INSTALL, nullptr,
         [](const fs::path& c, const fs::path& o) {
             EXPECT_EQ(scratch::read_file(o), "outside the drive\n");
             // The new driver line stands before the old text, which began with "outside". With
             // the outside file unchanged, this means the name CONFIG.SYS now belongs to a
             // separate file.
             EXPECT_TRUE(scratch::read_file(c / "CONFIG.SYS").starts_with("device = c:\\qbmem\\qmm.sys \r\noutside"));
         }},
        {"the new CONFIG.SYS's name is a symlink to CONFIG.SYS",
         [](const fs::path& c, const fs::path&) { fs::create_symlink("CONFIG.SYS", c / "QB4RVX.8@Z"); }, INSTALL,
         nullptr,
         [](const fs::path& c, const fs::path&) {
             EXPECT_EQ(scratch::read_file(c / "CONFIG.SYS"), e2e::INSTALLED_CONFIG);
             EXPECT_EQ(scratch::read_file(c / "CONFIG.BAK"), e2e::SAMPLE_CONFIG);
             // symlink_status looks at the link itself; fs::exists on the path alone would follow
             // it and answer for its target.
             EXPECT_FALSE(fs::exists(fs::symlink_status(c / "QB4RVX.8@Z")));
         }},
        {"CONFIG.BAK is read-only",
         [](const fs::path& c, const fs::path&) {
             // The temporary stream closes at the end of this statement, before chmod takes the
             // write permission away.
             std::ofstream(c / "CONFIG.BAK") << "earlier";
             chmod((c / "CONFIG.BAK").c_str(), 0444);
         },
         INSTALL + " y y", "  the backup of C:\\CONFIG.SYS could not",
         [config_sys_kept](const fs::path& c, const fs::path& o) {
             config_sys_kept(c, o);
             EXPECT_EQ(scratch::read_file(c / "CONFIG.BAK"), "earlier");
             chmod((c / "CONFIG.BAK").c_str(), 0644);
         }},
        {"CONFIG.BAK is a symlink out of the drive",
         [](const fs::path& c, const fs::path& o) { fs::create_symlink(o, c / "CONFIG.BAK"); }, INSTALL,
         "  the backup of C:\\CONFIG.SYS could not",
         [config_sys_kept](const fs::path& c, const fs::path& o) {
             config_sys_kept(c, o);
             EXPECT_EQ(scratch::read_file(o), "outside the drive\n");
         }},
        {"a driver file in the destination is read-only",
         [](const fs::path& c, const fs::path&) {
             fs::create_directory(c / "QBMEM");
             std::ofstream(c / "QBMEM" / "QMM.SYS") << "old driver";
             chmod((c / "QBMEM" / "QMM.SYS").c_str(), 0444);
         },
         INSTALL + " y", "  the driver file QMM.SYS could not",
         [config_sys_kept](const fs::path& c, const fs::path& o) {
             // A failure while copying drivers must leave CONFIG.SYS alone, or it would name
             // drivers that were not installed.
             config_sys_kept(c, o);
             EXPECT_EQ(scratch::read_file(c / "QBMEM" / "QMM.SYS"), "old driver");
             chmod((c / "QBMEM" / "QMM.SYS").c_str(), 0644);
         }},
        {"install path c:\\nul", [](const fs::path&, const fs::path&) {}, INSTALL_TO + retype(8, "c:\\nul"),
         "  the directory could not be made.", no_host_file("NUL")},
        {"install path c:\\con", [](const fs::path&, const fs::path&) {}, INSTALL_TO + retype(8, "c:\\con"),
         "  the directory could not be made.", no_host_file("CON")},
        {"install path c:\\qbmem\\aux.sys", [](const fs::path&, const fs::path&) {},
         INSTALL_TO + retype(8, "c:\\qbmem\\aux.sys"), "  the directory could not be made.", no_host_file("AUX.SYS")},
        {"backup name c:\\con",
         [](const fs::path& c, const fs::path&) { std::ofstream(c / "CONFIG.BAK") << "earlier"; },
         NEW_BACKUP_NAME + retype(13, "c:\\con"), "  the backup of C:\\CONFIG.SYS could not", no_host_file("CON"),
         "backed up"},
        {"backup name c:\\nul",
         [](const fs::path& c, const fs::path&) { std::ofstream(c / "CONFIG.BAK") << "earlier"; },
         NEW_BACKUP_NAME + retype(13, "c:\\nul"), "  the backup of C:\\CONFIG.SYS could not", no_host_file("NUL"),
         "backed up"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes a symlink itself and not its target, so clearing up after a link case
        // does not reach the outside file.
        for (const auto& entry : fs::directory_iterator(drive_c)) fs::remove_all(entry.path());
        std::ofstream(drive_c / "CONFIG.SYS", std::ios::binary) << old_config;
        // Written anew for each case, so damage done in one does not show up as a failure in the
        // next.
        std::ofstream(outside) << "outside the drive\n";
        c.arrange(drive_c, outside);
        const RunResult result = run(c.keys);
        // Completed and failed installations both give 3 here, because the keys run out at a
        // window still waiting for input. Only the screen tells the two apart.
        EXPECT_EQ(result.status, 3) << result.err;
        if (c.window_line) {
            EXPECT_NE(result.screen.find("The installation failed:"), std::string::npos) << result.screen;
            EXPECT_NE(result.screen.find(c.window_line), std::string::npos) << result.screen;
            EXPECT_EQ(result.screen.find("File copying completed."), std::string::npos);
            // The account on stderr must agree with the window and not claim a rewrite that did
            // not happen.
            EXPECT_EQ(result.err.find("CONFIG.SYS rewritten"), std::string::npos) << result.err;
        } else {
            EXPECT_NE(result.screen.find("File copying completed."), std::string::npos) << result.screen;
        }
        c.check(drive_c, outside);
        if (c.not_told) {
            EXPECT_EQ(result.err.find(c.not_told), std::string::npos) << result.err;
        }
        // No temporary copy may stay behind in the drive's top folder, whether the installation
        // failed or completed.
        for (const auto& entry : fs::directory_iterator(drive_c))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".qbcopy")) << entry.path();
        // The link is tested for first because exists and chmod both follow links; otherwise the
        // mode of the outside file would be changed.
        if (fs::is_symlink(drive_c / "CONFIG.SYS")) fs::remove(drive_c / "CONFIG.SYS");
        else if (fs::exists(drive_c / "CONFIG.SYS")) chmod((drive_c / "CONFIG.SYS").c_str(), 0644);
    }
}

// COMSPEC that names no program by an absolute host path is not used: the
// companion interpreter installs, and stderr says so once.
TEST_F(HostileDrive, ComspecThatNamesNoProgramIsToldOnceAndTheInstallationWorks)
{
    const struct {
        // The value exactly as set in the environment; told says whether stderr must report it as
        // unused.
        std::string comspec;
        bool told;
    } cases[] = {
        {"C:\\COMMAND.COM", true},  // a DOS path, as DOS users write it
        {"command.com", true},      // relative
        {temp.path().string(), true}, // a folder
        {outside.string(), true},   // no execute bit
        {QB734_COMMAND_COM, false}, // the interpreter itself, by its host path
    };
    // An executable COMMAND.COM on the utility disk that must never run.
    std::ofstream(disk / "COMMAND.COM") << "#!/bin/sh\nexit 0\n";
    // With the execute bit set it could really be started. It would exit 0 without copying
    // anything, and the CONFIG.SYS comparison below would then fail.
    fs::permissions(disk / "COMMAND.COM", fs::perms::owner_all);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comspec);
        for (const auto& entry : fs::directory_iterator(drive_c)) fs::remove_all(entry.path());
        std::ofstream(drive_c / "CONFIG.SYS", std::ios::binary) << e2e::SAMPLE_CONFIG;
        const RunResult result = run(INSTALL, {{"COMSPEC", c.comspec}}, false);
        EXPECT_EQ(result.status, 3) << result.err;
        EXPECT_NE(result.screen.find("File copying completed."), std::string::npos) << result.screen;
        EXPECT_EQ(scratch::read_file(drive_c / "CONFIG.SYS"), e2e::INSTALLED_CONFIG);
        std::size_t told = 0;
        // Counts every occurrence, each search resuming one character past the last match, so a
        // notice printed twice fails just as a missing one does.
        for (std::size_t at = result.err.find("is not used"); at != std::string::npos;
             at = result.err.find("is not used", at + 1))
            ++told;
        EXPECT_EQ(told, c.told ? 1u : 0u) << result.err;
        if (c.told) {
            // The notice must quote the value as it was given, for example "COMSPEC=command.com is
            // not used".
            EXPECT_NE(result.err.find("COMSPEC=" + c.comspec + " is not used"), std::string::npos) << result.err;
        }
    }
}

} // namespace
