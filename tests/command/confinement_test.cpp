// What lies on a drive besides plain files, and what a drive's files refuse:
// read-only files, DOS device names, FIFOs and sockets, hard links, a file's
// mode, and the order in which a replacement reaches the disk.
#include "tests/command/fixture.hpp"

#include <fcntl.h>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const std::string COPIED_1 = "        1 file(s) copied\r\n";
const std::string COPIED_0 = "        0 file(s) copied\r\n";

struct Expected {
    const char* line;
    std::string output;
    int status;
};

void expect_each(const std::vector<Expected>& cases, const std::function<void()>& after_each)
{
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.line);
        const interpreter::Result r = interpreter::run_line(c.line);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.status, c.status);
        after_each();
    }
}

using ConfinementTest = InterpreterTest;

// A file its owner may not write is read-only, for root too: COPY onto it and
// DEL of it are refused and leave it; REN still works, as on DOS.
TEST_F(ConfinementTest, ReadOnlyFilesAreNeitherReplacedNorDeleted)
{
    scratch::write_file(tmp / "c/A.TXT", "new");
    scratch::write_file(tmp / "c/RO.TXT", "kept");
    chmod((tmp / "c/RO.TXT").c_str(), 0444);
    const auto before = snapshot();
    expect_each({{"copy c:\\a.txt c:\\ro.txt", "Access denied\r\n" + COPIED_0, 1},
                 {"copy c:\\a.txt c:\\", "File cannot be copied onto itself\r\n" + COPIED_0, 1},
                 {"copy c:\\a.txt d:\\", COPIED_1, 0}},
                [] {});
    scratch::fs::remove(tmp / "d/A.TXT");
    expect_each({{"del c:\\ro.txt", "Access denied\r\n", 1}, {"del c:\\r*.txt", "Access denied\r\n", 1}},
                [&] { EXPECT_EQ(snapshot(), before); });
    EXPECT_EQ(interpreter::run_line("ren c:\\ro.txt still.txt").status, 0);
    EXPECT_EQ(scratch::read_file(tmp / "c/STILL.TXT"), "kept");
    struct stat st {};
    ASSERT_EQ(stat((tmp / "c/STILL.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// Device names are in every folder and never become host files: NUL takes a
// copy and keeps nothing, the others refuse, and no folder is a device.
TEST_F(ConfinementTest, DeviceNamesAreNeverMadeOnTheHost)
{
    scratch::write_file(tmp / "c/A.TXT", "a");
    const auto before = snapshot();
    expect_each(
        {
            {"copy c:\\a.txt nul", COPIED_1, 0},
            {"copy c:\\a.txt c:\\nul.txt", COPIED_1, 0},
            {"copy c:\\a.txt c:\\NUL", COPIED_1, 0},
            {"copy c:\\*.* nul", "A.TXT\r\n" + COPIED_1, 0},
            {"copy c:\\a.txt c:\\con", "Access denied\r\n" + COPIED_0, 1},
            {"copy c:\\a.txt c:\\lpt1.doc", "Access denied\r\n" + COPIED_0, 1},
            {"copy c:\\a.txt c:\\nul\\x.txt", "Path not found\r\n" + COPIED_0, 1},
            {"copy c:\\a.txt c:\\clock$\\x", "Path not found\r\n" + COPIED_0, 1},
            {"md c:\\nul", "Unable to create directory\r\n", 1},
            {"md c:\\com1.x", "Unable to create directory\r\n", 1},
            {"md c:\\prn\\sub", "Unable to create directory\r\n", 1},
            {"ren c:\\a.txt aux", "Duplicate file name or file not found\r\n", 1},
            {"type nul", "", 0},
            {"del c:\\nul", "File not found\r\n", 1},
        },
        [&] { EXPECT_EQ(snapshot(), before); });
}

// FIFOs and sockets are not DOS files: listed nowhere, never opened (a FIFO
// would block), never replaced.
TEST_F(ConfinementTest, FifosAndSocketsAreNoFiles)
{
    scratch::write_file(tmp / "c/A.TXT", "a");
    ASSERT_EQ(mkfifo((tmp / "c/FIFO.TXT").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (tmp / "c/SOCK.TXT").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const auto before = snapshot();
    expect_each(
        {
            {"type c:\\fifo.txt", "File not found - C:\\FIFO.TXT\r\n", 1},
            {"type c:\\sock.txt", "File not found - C:\\SOCK.TXT\r\n", 1},
            {"copy c:\\fifo.txt c:\\x.txt", "File not found - C:\\FIFO.TXT\r\n" + COPIED_0, 1},
            {"copy c:\\a.txt c:\\fifo.txt", "File creation error\r\n" + COPIED_0, 1},
            {"copy c:\\a.txt c:\\sock.txt", "File creation error\r\n" + COPIED_0, 1},
            {"del c:\\fifo.txt", "File not found\r\n", 1},
            {"copy c:\\*.txt d:\\", "A.TXT\r\n" + COPIED_1, 0},
        },
        [] {});
    EXPECT_EQ(snapshot().size(), before.size() + 1); // D:\A.TXT alone
    const interpreter::Result dir = interpreter::run_line("dir c:\\");
    EXPECT_EQ(dir.output.find("FIFO"), std::string::npos) << dir.output;
    EXPECT_EQ(dir.output.find("SOCK"), std::string::npos) << dir.output;
    EXPECT_NE(dir.output.find("1 file(s)"), std::string::npos) << dir.output;
    close(sock);
}

// COPY onto a file with a second hard link replaces this name alone, and a
// replaced file keeps its mode.
TEST_F(ConfinementTest, CopyReplacesTheNameNeverTheFileBehindIt)
{
    scratch::write_file(tmp / "c/A.TXT", "new");
    scratch::write_file(tmp / "outside/target.txt", "outside");
    scratch::fs::create_hard_link(tmp / "outside/target.txt", tmp / "c/LINKED.TXT");
    scratch::write_file(tmp / "c/PRIV.TXT", "private");
    chmod((tmp / "c/PRIV.TXT").c_str(), 0600);
    chmod((tmp / "c/LINKED.TXT").c_str(), 0640);
    EXPECT_EQ(interpreter::run_line("copy c:\\a.txt c:\\linked.txt").output, COPIED_1);
    EXPECT_EQ(interpreter::run_line("copy c:\\a.txt c:\\priv.txt").output, COPIED_1);
    EXPECT_EQ(scratch::read_file(tmp / "outside/target.txt"), "outside");
    EXPECT_EQ(scratch::read_file(tmp / "c/LINKED.TXT"), "new");
    struct stat st {};
    ASSERT_EQ(stat((tmp / "c/PRIV.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((tmp / "c/LINKED.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
}

// The replacement reaches the disk in the order that survives a crash: the
// new file flushed, then renamed over the old name, then its folder flushed.
// A shim preloaded into the interpreter records the calls.
TEST_F(ConfinementTest, ReplacementIsFlushedBeforeTheRenameAndTheFolderAfter)
{
    scratch::write_file(tmp / "c/A.TXT", "new");
    scratch::write_file(tmp / "c/B.TXT", "old");
    const std::string log = (tmp / "sync.log").string();
    const interpreter::Result r = interpreter::run_line("copy c:\\a.txt c:\\b.txt", [&log] {
        setenv("LD_PRELOAD", QB734_SYNC_SHIM, 1);
        setenv("QB734_SYNC_LOG", log.c_str(), 1);
        // The sanitizer's runtime must come first; a plain shim before it is fine here.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
        return true;
    });
    EXPECT_EQ(r.output, COPIED_1);
    EXPECT_EQ(scratch::read_file(tmp / "c/B.TXT"), "new");
    EXPECT_EQ(scratch::read_file(log), "fsync file\nrename\nfsync folder\n");
}

// The host's root folder is never a drive of the interpreter either.
TEST_F(ConfinementTest, HostRootAsADriveEndsTheInterpreter)
{
    for (const char* root : {"/", "/tmp/..", "//"}) {
        SCOPED_TRACE(root);
        scratch::EnvVar drive("QB734_DRIVE_D", root);
        const interpreter::Result r = interpreter::run({"/c", "type d:\\etc\\hostname"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.output.find("QB734_DRIVE_D=" + std::string(root) + ": the host's root folder cannot be a drive"), std::string::npos)
            << r.output;
    }
}

} // namespace
