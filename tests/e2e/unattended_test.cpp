// Unattended installations with --install, on a folder and on a disk image
// as drive C:, in the states a loop over many emulator disks meets: each
// answer of the options, the status that says whether it installed, what
// lands on the drive, and --dry-run leaving every drive byte for byte as it
// was. A full folder is a small tmpfs and a read-only one a read-only bind
// mount, both in a mount namespace of this test's own (a user namespace when
// not root); without one, those cases are skipped with the reason.
#include "process.hpp"
#include "qb734_session.hpp"
#include "tests/dos/image_tools.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <cstdlib>
#include <map>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <iostream>
#include <csignal>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using e2e::INSTALLED_CONFIG;
using e2e::SAMPLE_CONFIG;

// Where the sample's hard disk keeps its FAT16 partition.
const dos::VolumeLocation PARTITION{2048 * 512, 30720 * 512, 1};
constexpr const char* DRIVER_CONFIG = "DEVICE=C:\\QBMEM\\QMM.SYS /FRAME=D000\r\nFILES=20\r\n";

enum class Kind { folder, image };
enum class State { fresh, drivers_present, backup_present, no_config_sys, full, read_only };

bool write_text(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out.flush());
}

// A mount namespace of this process, for the tmpfs and the read-only bind
// mount; false when the host allows none.
bool own_mount_namespace()
{
    static const bool made = [] {
        if (unshare(CLONE_NEWNS) != 0) {
            const uid_t uid = geteuid();
            const gid_t gid = getegid();
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
            if (!write_text("/proc/self/setgroups", "deny") ||
                !write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
                !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
                return false;
        }
        return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return made;
}

// A file's or folder's times as text; with the access time or without.
std::string times_of(const struct stat& st, bool accessed)
{
    std::string text = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " changed " +
                       std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    if (accessed) text += " read " + std::to_string(st.st_atim.tv_sec) + "." + std::to_string(st.st_atim.tv_nsec);
    return text;
}

// Every entry under the folder open as fd, by its path: a file's bytes and
// times, a folder's times; nothing read moves an access time.
void keep_tree_at(int fd, const std::string& shown, std::map<std::string, std::string>& out)
{
    struct stat st {};
    fstat(fd, &st);
    out[shown] = "(folder) " + times_of(st, true);
    DIR* dir = fdopendir(dup(fd));
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir))
        if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..") names.emplace_back(entry->d_name);
    closedir(dir);
    for (const std::string& name : names) {
        const int inner = openat(fd, name.c_str(), O_RDONLY | O_NOATIME | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) {
            out[shown + "/" + name] = "(cannot be read)";
            continue;
        }
        fstat(inner, &st);
        if (S_ISDIR(st.st_mode)) {
            keep_tree_at(inner, shown + "/" + name, out);
        } else {
            std::string bytes;
            char buffer[65536];
            ssize_t got;
            while ((got = read(inner, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
            out[shown + "/" + name] = times_of(st, true) + "\n" + bytes;
        }
        close(inner);
    }
}

void keep_tree(const fs::path& root, const std::string& shown, std::map<std::string, std::string>& out)
{
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOATIME | O_CLOEXEC);
    ASSERT_GE(fd, 0) << root;
    keep_tree_at(fd, shown, out);
    close(fd);
}

// Drive C: of one case: the sample's folder or hard-disk image, put in a state.
class DriveC {
public:
    DriveC(Kind kind, const fs::path& sample, const fs::path& dir) : kind_(kind), dir_(dir)
    {
        fs::copy(sample, dir, fs::copy_options::recursive);
    }
    ~DriveC()
    {
        if (mounted_) umount2(folder().c_str(), MNT_DETACH);
    }
    DriveC(const DriveC&) = delete;
    DriveC& operator=(const DriveC&) = delete;

    fs::path folder() const { return dir_ / "drive_c"; }
    fs::path image() const { return dir_ / "drive_c.img"; }
    fs::path disk() const { return dir_ / "disk"; }
    std::string setting() const { return "C=" + (kind_ == Kind::folder ? folder() : image()).string(); }

    std::optional<std::string> read(const std::string& name) const
    {
        if (kind_ == Kind::image) return image_tools::mtype(image(), PARTITION, "/" + name);
        const fs::path file = folder() / name;
        return fs::is_regular_file(file) ? std::optional<std::string>(scratch::read_file(file)) : std::nullopt;
    }
    void put(const std::string& name, const std::string& bytes)
    {
        if (kind_ == Kind::folder) {
            fs::create_directories((folder() / name).parent_path());
            std::ofstream(folder() / name, std::ios::binary) << bytes;
            return;
        }
        const fs::path host = dir_ / "put.tmp";
        std::ofstream(host, std::ios::binary) << bytes;
        if (name.find('/') != std::string::npos)
            image_tools::mtools("mmd", image(), PARTITION, {"-D", "s", "::/" + name.substr(0, name.find('/'))});
        ASSERT_EQ(image_tools::mtools("mcopy", image(), PARTITION, {"-o", host.string(), "::/" + name}).status, 0);
        fs::remove(host);
    }
    void remove(const std::string& name)
    {
        if (kind_ == Kind::folder) fs::remove(folder() / name);
        else ASSERT_EQ(image_tools::mtools("mdel", image(), PARTITION, {"::/" + name}).status, 0);
    }

    // Room for the start's check of the interpreter and a little more, never
    // for the whole installation.
    bool fill(std::string& why)
    {
        if (kind_ == Kind::image) {
            const image_tools::ToolRun listed = image_tools::mtools("mdir", image(), PARTITION, {"::/"});
            const std::size_t at = listed.output.find("bytes free");
            std::string digits;
            for (std::size_t i = listed.output.rfind('\n', at) + 1; i < at; ++i)
                if (std::isdigit(static_cast<unsigned char>(listed.output[i]))) digits += listed.output[i];
            constexpr uint64_t cluster = 2048;
            put("FILLER.BIN", std::string(std::stoull(digits) - 2 * cluster, 'f'));
            return true;
        }
        if (!own_mount_namespace()) {
            why = "no mount namespace for a small tmpfs";
            return false;
        }
        const fs::path saved = dir_ / "saved_c";
        fs::rename(folder(), saved);
        fs::create_directory(folder());
        if (mount("none", folder().c_str(), "tmpfs", 0, "size=64k") != 0) {
            why = "cannot mount a tmpfs";
            return false;
        }
        mounted_ = true;
        fs::copy(saved, folder(), fs::copy_options::recursive);
        const int fd = ::open((folder() / "FILLER.BIN").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string block(4096, 'f');
        off_t size = 0;
        while (write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) size += 4096;
        const bool ok = ftruncate(fd, size - 2 * 4096) == 0;
        close(fd);
        return ok;
    }
    bool make_read_only(std::string& why)
    {
        if (kind_ == Kind::image) {
            fs::permissions(image(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            return true;
        }
        if (!own_mount_namespace() || mount(folder().c_str(), folder().c_str(), nullptr, MS_BIND, nullptr) != 0) {
            why = "no mount namespace for a read-only bind mount";
            return false;
        }
        mounted_ = true;
        if (mount(nullptr, folder().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            why = "cannot make the bind mount read-only";
            return false;
        }
        return true;
    }

    // Every byte of drive C: and of the utility disk, and the times of each
    // file and folder there (read without moving an access time), to compare
    // before and after; of the image, its bytes and its modification and
    // change times (a dry run reads it whole for its private copy).
    std::map<std::string, std::string> snapshot() const
    {
        std::map<std::string, std::string> files;
        for (const fs::path& root : {folder(), disk()}) keep_tree(root, root.string(), files);
        files["image"] = scratch::read_file(image());
        struct stat st {};
        ::stat(image().c_str(), &st);
        files["image times"] = times_of(st, false);
        return files;
    }

private:
    Kind kind_;
    fs::path dir_;
    bool mounted_ = false;
};

struct Answer {
    const char* name;
    std::vector<std::string> options;
};

// What one state gives for one answer: the status, and what drive C: then holds.
struct Outcome {
    int status;
    std::optional<std::string> config_sys;
    std::optional<std::string> config_bak;
    std::optional<std::string> old_bak; // C:\OLD.BAK, the name --backup gives
    const char* said = "";              // a line of stderr
};

const Answer ANSWERS[] = {
    {"the defaults", {}},
    {"--overwrite", {"--overwrite"}},
    {"--backup=NAME", {"--backup=c:\\old.bak"}},
    {"--no-backup", {"--no-backup"}},
};

struct StateCase {
    const char* name;
    State state;
    Outcome outcomes[4]; // in the order of ANSWERS
};

std::vector<StateCase> state_cases()
{
    const std::string installed_driver_config = "device = c:\\qbmem\\qmm.sys \r\nFILES=20\r\n";
    const Outcome refused_conflict{4, DRIVER_CONFIG, std::nullopt, std::nullopt, "the drivers are already in C:\\QBMEM"};
    const Outcome fresh{0, INSTALLED_CONFIG, SAMPLE_CONFIG, std::nullopt, "installation 1 completed"};
    // The backup takes the last room; the new CONFIG.SYS then finds none, and the account says what was left.
    const Outcome full{4, SAMPLE_CONFIG, SAMPLE_CONFIG, std::nullopt, "no space left on the drive. It left: directory C:\\QBMEM made"};
    const Outcome read_only{4, SAMPLE_CONFIG, std::nullopt, std::nullopt, "DOS ERROR"};
    const Outcome bare{0, "device = c:\\qbmem\\qmm.sys \r\n", std::nullopt, std::nullopt, "installation 1 completed"};
    return {
        {"fresh", State::fresh, {fresh, fresh, fresh, fresh}},
        {"drivers present",
         State::drivers_present,
         {refused_conflict,
          {0, installed_driver_config, DRIVER_CONFIG, std::nullopt, "-DEVICE=C:\\QBMEM\\QMM.SYS /FRAME=D000"},
          refused_conflict,
          refused_conflict}},
        {"CONFIG.BAK present",
         State::backup_present,
         {fresh,
          fresh,
          {0, INSTALLED_CONFIG, "earlier\r\n", SAMPLE_CONFIG, "C:\\CONFIG.SYS backed up as C:\\OLD.BAK"},
          {0, INSTALLED_CONFIG, "earlier\r\n", std::nullopt, "installation 1 completed"}}},
        {"no CONFIG.SYS", State::no_config_sys, {bare, bare, bare, bare}},
        {"full", State::full, {full, full, full, full}},
        {"read-only", State::read_only, {read_only, read_only, read_only, read_only}},
    };
}

class Unattended : public ::testing::Test {
protected:
    void SetUp() override
    {
        const e2e::ProcessResult made = e2e::run_process({QB734_BINARY, "--sample", sample().string()});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    fs::path sample() const { return temp_.path() / "sample"; }
    fs::path case_dir(int n) const { return temp_.path() / ("case" + std::to_string(n)); }

    // The state on drive C:; false (why) when this host cannot make it.
    bool arrange(DriveC& c, State state, std::string& why)
    {
        switch (state) {
        case State::fresh: return true;
        case State::drivers_present:
            c.put("QBMEM/QMM.SYS", "an older driver");
            c.put("CONFIG.SYS", DRIVER_CONFIG);
            return true;
        case State::backup_present: c.put("CONFIG.BAK", "earlier\r\n"); return true;
        case State::no_config_sys: c.remove("CONFIG.SYS"); return true;
        case State::full: return c.fill(why);
        case State::read_only: return c.make_read_only(why);
        }
        return false;
    }

    e2e::ProcessResult install(const DriveC& c, std::vector<std::string> options,
                               const std::map<std::string, std::string>& env = {})
    {
        std::vector<std::string> argv{QB734_BINARY, "--install", "--drive", c.setting()};
        argv.insert(argv.end(), options.begin(), options.end());
        e2e::ProcessOptions how;
        how.directory = c.disk().string();
        how.env = env;
        how.env["TMPDIR"] = (temp_.path() / "tmp").string();
        how.unset_env = {"COMSPEC", "QB734_DISK", "QB734_DRIVE_LOCK_C", "QB734_IMAGE_LOCK_C"};
        fs::create_directories(temp_.path() / "tmp");
        return e2e::run_process(argv, how);
    }

    scratch::TempDir temp_;
    int cases_ = 0;
};

TEST_F(Unattended, EachStateAndAnswerEndsWithItsStatus)
{
    for (Kind kind : {Kind::folder, Kind::image}) {
        for (const StateCase& state : state_cases()) {
            for (std::size_t a = 0; a < std::size(ANSWERS); ++a) {
                const Answer& answer = ANSWERS[a];
                const Outcome& expected = state.outcomes[a];
                SCOPED_TRACE(std::string(kind == Kind::folder ? "folder" : "image") + ", " + state.name + ", " + answer.name);
                DriveC c(kind, sample(), case_dir(++cases_));
                std::string why;
                if (!arrange(c, state.state, why)) {
                    std::cout << "skipped: " << state.name << " on a folder: " << why << "\n";
                    continue;
                }
                const e2e::ProcessResult run = install(c, answer.options);
                EXPECT_EQ(run.status, expected.status) << run.err;
                EXPECT_NE(run.err.find(expected.said), std::string::npos) << run.err;
                EXPECT_EQ(c.read("CONFIG.SYS"), expected.config_sys) << run.err;
                EXPECT_EQ(c.read("CONFIG.BAK"), expected.config_bak) << run.err;
                EXPECT_EQ(c.read("OLD.BAK"), expected.old_bak) << run.err;
                if (expected.status == 0) {
                    EXPECT_EQ(c.read("QBMEM/QMM.SYS"), scratch::read_file(c.disk() / "qmm.sys"));
                }
                if (kind == Kind::image) {
                    EXPECT_EQ(image_tools::complaints(image_tools::fsck(c.image(), PARTITION)), std::vector<std::string>{});
                }
            }
        }
    }
}

// A sparse copy of the file at from: blocks of zeros become holes, as in an
// emulator's image or one made with truncate.
void copy_sparse(const fs::path& from, const fs::path& to)
{
    const std::string bytes = scratch::read_file(from);
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << to;
    constexpr std::size_t block = 4096;
    for (std::size_t at = 0; at < bytes.size(); at += block) {
        const std::string_view piece = std::string_view(bytes).substr(at, block);
        if (piece.find_first_not_of('\0') == std::string_view::npos) continue;
        ASSERT_EQ(pwrite(fd, piece.data(), piece.size(), static_cast<off_t>(at)), static_cast<ssize_t>(piece.size()));
    }
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
    close(fd);
}

// A sparse image whose host file system fills up part-way through the
// installation: whatever step the host's refusal meets, the volume stays
// whole (both FATs alike, no cluster taken that no entry holds), and a run
// that says it changed nothing left every byte as it was.
TEST_F(Unattended, ASparseImageOnAFullHostIsLeftWhole)
{
    if (!own_mount_namespace()) GTEST_SKIP() << "no mount namespace for a small tmpfs";
    const std::string original = scratch::read_file(sample() / "drive_c.img");
    for (const int free_kib : {0, 4, 8, 12, 16, 24, 32, 48, 64, 96, 128, 256, 1024}) {
        SCOPED_TRACE(std::to_string(free_kib) + " KiB free on the host");
        DriveC c(Kind::image, sample(), case_dir(++cases_));
        const fs::path host = c.image().parent_path() / "host";
        fs::create_directory(host);
        ASSERT_EQ(mount("none", host.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
        const fs::path image = host / "drive_c.img";
        copy_sparse(c.image(), image);
        const int fd = ::open((host / "FILLER").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string filler(4096, 'f');
        off_t size = 0;
        while (write(fd, filler.data(), filler.size()) == static_cast<ssize_t>(filler.size())) size += 4096;
        ASSERT_EQ(ftruncate(fd, std::max<off_t>(0, size - free_kib * 1024)), 0);
        close(fd);

        std::vector<std::string> argv{QB734_BINARY, "--install", "--drive", "C=" + image.string()};
        e2e::ProcessOptions how;
        how.directory = c.disk().string();
        how.unset_env = {"COMSPEC", "QB734_DISK", "QB734_DRIVE_LOCK_C", "QB734_IMAGE_LOCK_C"};
        const e2e::ProcessResult run = e2e::run_process(argv, how);
        fs::copy_file(image, c.image(), fs::copy_options::overwrite_existing); // out of the full host, for fsck
        umount2(host.c_str(), MNT_DETACH);

        EXPECT_EQ(image_tools::complaints(image_tools::fsck(c.image(), PARTITION)), std::vector<std::string>{}) << run.err;
        const bool said_unchanged = run.err.find("It changed nothing") != std::string::npos ||
                                    run.err.find("nothing was changed") != std::string::npos;
        if (said_unchanged) {
            EXPECT_TRUE(scratch::read_file(c.image()) == original) << run.err;
        }
        if (run.status == 0) {
            EXPECT_EQ(c.read("CONFIG.SYS"), std::optional<std::string>(INSTALLED_CONFIG)) << run.err;
        }
    }
}

// An installation killed outright (SIGKILL, no clean-up of its own) at
// moments spread over its run, on a folder and on an image: the next normal
// run removes whatever of the program's own files the kill left, and says
// so. QB734_KILL_ROUNDS sets the rounds for each kind of drive.
TEST_F(Unattended, OwnFilesLeftByAKillAreRemovedAndToldByTheNextRun)
{
    const char* rounds_setting = std::getenv("QB734_KILL_ROUNDS");
    const int rounds = rounds_setting ? std::max(1, std::atoi(rounds_setting)) : 12;
    const char* const own_names[] = {"QB4RVX.8@Z", "QB8@Z.M3Q", "QB8@Z.M5Q"};
    int left_seen = 0;
    for (Kind kind : {Kind::folder, Kind::image}) {
        for (int round = 0; round < rounds; ++round) {
            const int delay_ms = 5 + round * 150 / rounds;
            SCOPED_TRACE(std::string(kind == Kind::folder ? "folder" : "image") + ", killed after " +
                         std::to_string(delay_ms) + " ms");
            DriveC c(kind, sample(), case_dir(++cases_));
            const fs::path state = c.disk().parent_path() / "state";
            const std::string setting = c.setting();
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                const int null = ::open("/dev/null", O_RDWR);
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
                setpgid(0, 0); // its interpreter too, to wait for below
                if (chdir(c.disk().c_str()) != 0) _exit(126);
                setenv("XDG_STATE_HOME", state.c_str(), 1);
                for (const char* name : {"COMSPEC", "QB734_DISK", "QB734_DRIVE_LOCK_C", "QB734_IMAGE_LOCK_C"}) unsetenv(name);
                execl(QB734_BINARY, QB734_BINARY, "--install", "--drive", setting.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            usleep(static_cast<useconds_t>(delay_ms) * 1000);
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
            // The interpreter of the killed run finishes its line on its own.
            for (int waited = 0; waited < 100 && kill(-pid, 0) == 0; ++waited) usleep(10'000);
            std::vector<std::string> left;
            for (const char* name : own_names)
                if (c.read(name)) left.emplace_back(name);
            left_seen += !left.empty();

            std::ofstream(c.disk().parent_path() / "exit.keys") << "Down Down Enter\ny\n";
            e2e::ProcessOptions how;
            how.directory = c.disk().string();
            how.env["XDG_STATE_HOME"] = state.string();
            how.unset_env = {"COMSPEC", "QB734_DISK", "QB734_DRIVE_LOCK_C", "QB734_IMAGE_LOCK_C"};
            // The killed run's interpreter may still be finishing its line, holding drive C:.
            e2e::ProcessResult next;
            for (int tries = 0; tries < 100; ++tries) {
                next = e2e::run_process(
                    {QB734_BINARY, "--headless", "--keys", (c.disk().parent_path() / "exit.keys").string(), "--drive", setting},
                    how);
                if (next.status != 2 || next.err.find("in use by") == std::string::npos) break;
                usleep(50'000);
            }
            EXPECT_EQ(next.status, 0) << next.err;
            for (const char* name : own_names) EXPECT_FALSE(c.read(name)) << name << " is still there\n" << next.err;
            for (const std::string& name : left)
                EXPECT_NE(next.err.find("qb734: removed C:\\" + name + ", left behind by an earlier run\n"), std::string::npos)
                    << next.err;
            EXPECT_EQ(next.err.find("not known as a file of the program's own"), std::string::npos) << next.err;
        }
    }
    std::cout << left_seen << " of " << 2 * rounds << " kills left a file of the program's own\n";
}

// A file at one of the names of the start's check of the interpreter, that no
// run of the program left, goes as the check runs: the account says so, not
// that nothing was changed quietly.
TEST_F(Unattended, AFileAtTheCheckNamesThatIsNotTheProgramsOwnIsToldRemoved)
{
    for (Kind kind : {Kind::folder, Kind::image}) {
        for (const char* name : {"QB8@Z.M3Q", "QB8@Z.M5Q"}) {
            SCOPED_TRACE(std::string(kind == Kind::folder ? "folder, " : "image, ") + name);
            DriveC c(kind, sample(), case_dir(++cases_));
            c.put(name, "somebody's\r\n");
            std::ofstream(c.disk().parent_path() / "exit.keys") << "Down Down Enter\ny\n";
            e2e::ProcessOptions how;
            how.directory = c.disk().string();
            how.env["XDG_STATE_HOME"] = (c.disk().parent_path() / "state").string();
            how.unset_env = {"COMSPEC", "QB734_DISK", "QB734_DRIVE_LOCK_C", "QB734_IMAGE_LOCK_C"};
            const e2e::ProcessResult run = e2e::run_process(
                {QB734_BINARY, "--headless", "--keys", (c.disk().parent_path() / "exit.keys").string(), "--drive",
                 c.setting()},
                how);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.err.find(std::string("qb734: C:\\") + name + " was there before this run"), std::string::npos)
                << run.err;
        }
    }
}

// A dry run tells what the same run would have changed, ends with the same
// status, and leaves drive C: and the utility disk byte for byte as they
// were, their times too: a full or read-only folder included, which the dry
// run must find full or read-only as the real run does.
// A dry run copies an image where the kernel will not copy it for us (the
// private folder on another file system than the image, an older kernel):
// the bytes go through the program, and the run ends as it would.
TEST_F(Unattended, ADryRunCopiesTheImageWhereTheKernelWillNotCopyIt)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    for (const char* mode : {"refuse", "once"}) {
        SCOPED_TRACE(mode);
        DriveC c(Kind::image, sample(), case_dir(++cases_));
        std::string why;
        ASSERT_TRUE(arrange(c, State::fresh, why)) << why;
        const auto before = c.snapshot();
        const e2e::ProcessResult dry =
            install(c, {"--overwrite", "--dry-run"},
                    {{"LD_PRELOAD", QB734_COPY_RANGE_SHIM},
                     {"QB734_COPY_RANGE", mode},
                     {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}});
        EXPECT_EQ(dry.status, 0) << dry.err;
        EXPECT_NE(dry.err.find("installation 1 completed"), std::string::npos) << dry.err;
        EXPECT_EQ(c.snapshot(), before);
        EXPECT_TRUE(fs::is_empty(temp_.path() / "tmp")) << "the private copies are gone";
    }
}

TEST_F(Unattended, ADryRunChangesNoDriveAndEndsAsTheRunWould)
{
    for (Kind kind : {Kind::folder, Kind::image}) {
        for (const StateCase& state : state_cases()) {
            SCOPED_TRACE(std::string(kind == Kind::folder ? "folder" : "image") + ", " + state.name);
            DriveC c(kind, sample(), case_dir(++cases_));
            std::string why;
            if (!arrange(c, state.state, why)) {
                std::cout << "skipped: a dry run, " << state.name << " on a folder: " << why << "\n";
                continue;
            }
            const auto before = c.snapshot();
            const e2e::ProcessResult dry = install(c, {"--overwrite", "--dry-run"});
            EXPECT_EQ(c.snapshot(), before) << dry.err;
            EXPECT_NE(dry.err.find("qb734: a dry run: no drive was changed"), std::string::npos) << dry.err;
            EXPECT_EQ(dry.status, state.outcomes[1].status) << dry.err;
            EXPECT_NE(dry.err.find(state.outcomes[1].said), std::string::npos) << dry.err;
            const std::string named = kind == Kind::folder ? fs::canonical(c.folder()).string() : c.image().string();
            EXPECT_NE(dry.err.find("qb734: drive C: is the " + std::string(kind == Kind::folder ? "host folder " : "image ") + named),
                      std::string::npos)
                << "the drive, not its private copy\n"
                << dry.err;
            EXPECT_TRUE(fs::is_empty(temp_.path() / "tmp")) << "the private copies are gone";
            // The same run for real, on the drive the dry run left: the same
            // status, and the same account but for the dry run's first line.
            const e2e::ProcessResult real = install(c, {"--overwrite"});
            EXPECT_EQ(real.status, dry.status) << real.err;
            std::string told = dry.err;
            const std::string header = "qb734: a dry run: no drive was changed; this is what the run would have changed:\n";
            if (const std::size_t at = told.find(header); at != std::string::npos) told.erase(at, header.size());
            EXPECT_EQ(told, real.err);
        }
    }
}

// Options that cannot go together, or without --install, are refused at start.
TEST_F(Unattended, OptionsThatDoNotFitAreRefused)
{
    const struct {
        std::vector<std::string> options;
        const char* said = "";
    } refused[] = {
        {{"--overwrite"}},
        {{"--no-backup"}},
        {{"--backup=c:\\x.bak"}},
        {{"--install", "--backup=c:\\x.bak", "--no-backup"}},
        {{"--install", "--headless", "--keys", "/dev/null"}},
        {{"--dry-run"}},
        {{"--install=c:\\with space"}},
        {{"--install="}},
        // The directory as a word of its own: getopt takes an optional value only joined.
        {{"--install", "c:\\qb"}, "(--install takes its DIR only joined to it: --install=c:\\qb)\n"},
        {{"--inst", "c:\\qb", "--overwrite"}, "(--install takes its DIR only joined to it: --install=c:\\qb)\n"},
    };
    for (const auto& c : refused) {
        std::vector<std::string> argv{QB734_BINARY};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const e2e::ProcessResult run = e2e::run_process(argv);
        EXPECT_EQ(run.status, 2) << c.options[0] << "\n" << run.err;
        EXPECT_EQ(run.err.find("qb734: drive C:"), std::string::npos) << "refused before any drive: " << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

// A path the path field refuses (what the shell left of an unquoted
// backslash, a bare backup name): the run stops at that window, the error
// names what the option gave, and the account tells the installation, if one
// was under way, as stopped there.
TEST_F(Unattended, AnInvalidPathIsNamedAndTheInstallationToldAsStoppedThere)
{
    const struct {
        const char* name;
        State state;
        std::vector<std::string> options;
        const char* said;
        const char* account_end;
    } cases[] = {
        {"a directory without its backslash", State::fresh, {"--install=c:qb"}, " (--install gave \"c:qb\")\n",
         "qb734: nothing was changed\n"},
        {"a bare backup name", State::backup_present, {"--backup=old.sys"},
         " (--backup gave \"old.sys\": it takes a full DOS path, such as c:\\old.sys)\n",
         " (--backup gave \"old.sys\": it takes a full DOS path, such as c:\\old.sys). "
         "It left: directory C:\\QBMEM made.\n"},
    };
    for (Kind kind : {Kind::folder, Kind::image}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind == Kind::folder ? "folder, " : "image, ") + c.name);
            DriveC drive(kind, sample(), case_dir(++cases_));
            std::string why;
            ASSERT_TRUE(arrange(drive, c.state, why)) << why;
            const std::string config_before = drive.read("CONFIG.SYS").value_or("");
            const e2e::ProcessResult run = install(drive, c.options);
            EXPECT_EQ(run.status, 4) << run.err;
            EXPECT_NE(run.err.find("qb734: ERROR: The path you have chosen is invalid."), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
            EXPECT_TRUE(run.err.ends_with(c.account_end)) << run.err;
            EXPECT_EQ(run.err.find("under way"), std::string::npos) << run.err;
            EXPECT_EQ(drive.read("CONFIG.SYS").value_or(""), config_before);
        }
    }
}

} // namespace

namespace {

// A C:\CONFIG.BAK that is a second hard link to C:\CONFIG.SYS: COPY would
// refuse to copy the file onto itself, and the screen and the account must
// agree on what the backup is: the link, which keeps the old bytes once the
// rewrite puts a new CONFIG.SYS in place.
TEST_F(Unattended, ABackupThatIsALinkToConfigSysIsToldAsItIs)
{
    DriveC c(Kind::folder, sample(), case_dir(1));
    fs::create_hard_link(c.folder() / "CONFIG.SYS", c.folder() / "CONFIG.BAK");
    const e2e::ProcessResult run = install(c, {});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(c.read("CONFIG.SYS"), INSTALLED_CONFIG);
    EXPECT_EQ(c.read("CONFIG.BAK"), SAMPLE_CONFIG);
    EXPECT_NE(run.err.find("qb734: C:\\CONFIG.BAK is a second link to C:\\CONFIG.SYS"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("this step failed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("installation 1 completed"), std::string::npos) << run.err;
}

} // namespace

namespace {

// An interpreter that looks runnable but is no program of this host: the
// DOS ERROR window at start ends the run, and the account names why.
TEST_F(Unattended, AnInterpreterThatCannotBeExecutedIsNamed)
{
    DriveC c(Kind::folder, sample(), case_dir(1));
    const fs::path fake = case_dir(1) / "fake.com";
    std::ofstream(fake) << "not a program\n";
    fs::permissions(fake, fs::perms::owner_all);
    e2e::ProcessOptions how;
    how.directory = c.disk().string();
    how.env["COMSPEC"] = fake.string();
    const e2e::ProcessResult run = e2e::run_process({QB734_BINARY, "--install", "--drive", c.setting()}, how);
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_NE(run.err.find("qb734: DOS ERROR: Preliminary tests show"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("qb734: the interpreter " + fake.string() + " could not be executed"), std::string::npos) << run.err;
}

} // namespace
