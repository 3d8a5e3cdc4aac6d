// The overlay kind: the drive contract over an empty real folder and over one
// whose every name was removed through the overlay; then what a real folder
// with files keeps (every byte and time) while the overlay changes its view,
// and the refusals the real folder would give.
#include "dos/folder/folder_drive.hpp"
#include "dos/overlay/overlay_drive.hpp"
#include "tests/dos/drive_contract.hpp"
#include "tests/dos/drive_files.hpp"
#include "tests/support/scratch.hpp"

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using dos::DosError;
using dos::OpenMode;

using drive_files::at;
using drive_files::write_file;

// Reads through the drive rather than from the host, so what comes back is the view's content. A
// failed open gives the error's text in angle brackets, as in "<Path not found>", so one string
// comparison can expect either bytes or a refusal.
std::string contents(dos::Drive& drive, std::string_view path)
{
    std::unique_ptr<dos::File> file;
    if (const DosError error = drive.open(at(path), OpenMode::read, file); error != DosError::none)
        return "<" + std::string(dos::message(error)) + ">";
    std::string bytes;
    char buffer[4096];
    long got;
    while ((got = file->read(buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
}

// Every name of the view, folders with a backslash, depth first.
std::vector<std::string> tree(dos::Drive& drive, const std::string& dir = "")
{
    std::vector<dos::FileInfo> entries;
    // This is EXPECT because a function that returns a value cannot use ASSERT. A failed listing
    // is recorded with its folder and the walk goes on with whatever entries came back.
    EXPECT_EQ(drive.list(at(dir), "*.*", entries), DosError::none) << dir;
    std::vector<std::string> names;
    // Nothing is sorted here: the names keep the order of the drive's own listing, and the tests
    // compare against exact vectors, so that order is checked too.
    for (const dos::FileInfo& entry : entries) {
        const std::string path = dir.empty() ? entry.name : dir + "\\" + entry.name;
        names.push_back(path + (entry.directory ? "\\" : ""));
        if (entry.directory)
            for (const std::string& inner : tree(drive, path)) names.push_back(inner);
    }
    return names;
}

// An overlay over a real folder of its own, with an upper folder of its own.
class ScratchOverlay : public dos::Drive {
public:
    ScratchOverlay() : overlay_(dos::OverlayDrive::open(real_.path().string(), upper_.path().string())) {}
    const fs::path& real() const { return real_.path(); }
    const fs::path& upper() const { return upper_.path(); }
    // For the calls that are not forwarded below, such as run_program and
    // run_programs_in_tree_copy.
    dos::OverlayDrive& overlay() { return *overlay_; }

    // Each call goes straight to the overlay. The wrapper lets a test that holds only a Drive also
    // own the two temporary folders beneath it, for as long as the drive lives.
    DosError stat(const dos::DosPath& p, dos::FileInfo& info) override { return overlay_->stat(p, info); }
    DosError list(const dos::DosPath& d, std::string_view pattern, std::vector<dos::FileInfo>& e) override
    {
        return overlay_->list(d, pattern, e);
    }
    DosError open(const dos::DosPath& p, OpenMode mode, std::unique_ptr<dos::File>& file) override
    {
        return overlay_->open(p, mode, file);
    }
    DosError remove(const dos::DosPath& p) override { return overlay_->remove(p); }
    DosError rename(const dos::DosPath& from, const dos::DosPath& to) override { return overlay_->rename(from, to); }
    DosError make_dir(const dos::DosPath& p) override { return overlay_->make_dir(p); }
    DosError remove_dir(const dos::DosPath& p) override { return overlay_->remove_dir(p); }
    DosError free_space(dos::DiskSpace& space) override { return overlay_->free_space(space); }
    DosError identity(const dos::DosPath& p, dos::FileId& id) override { return overlay_->identity(p, id); }
    DosError program(const dos::DosPath& p, dos::Fd& executable) override { return overlay_->program(p, executable); }
    std::string description() const override { return overlay_->description(); }
    std::string host_name_of(const dos::DosPath& p) const override { return overlay_->host_name_of(p); }
    dos::DriveLock lock_for_run(std::string& error) override { return overlay_->lock_for_run(error); }
    dos::DriveLock claim(const dos::DosPath& p, std::string& error) override { return overlay_->claim(p, error); }
    void release_claims() override { overlay_->release_claims(); }
    dos::HandOver hand_over() override { return overlay_->hand_over(); }

private:
    // The order of these members matters. The constructor reads both paths to open the overlay, so
    // the folders must be built first, and in reverse order the overlay is destroyed before they
    // are.
    scratch::TempDir real_;
    scratch::TempDir upper_;
    std::unique_ptr<dos::OverlayDrive> overlay_;
};

// Real names in every state a removal leaves: a file, a read-only file, a
// folder with files, nested folders; all removed through the overlay, so
// that every name of the contract's fresh drive lies over a removed one.
std::unique_ptr<dos::Drive> overlay_over_removed_names()
{
    auto drive = std::make_unique<ScratchOverlay>();
    // Written straight into the real folder, without passing through the overlay. The lower-case
    // b.txt is removed below as B.TXT, so the match must ignore case.
    for (const char* name : {"A.TXT", "b.txt", "CONFIG.SYS", "SUB/C.TXT", "SUB/DEEP/D.TXT", "QBMEM/QMM.SYS", "FOLDER/X"})
        scratch::write_file(drive->real() / name, std::string("real ") + name);
    // MADE holds no file, so it is made by itself. It covers the removal of a real folder that was
    // empty from the start.
    fs::create_directories(drive->real() / "MADE");
    for (const char* file : {"A.TXT", "B.TXT", "CONFIG.SYS", "SUB\\C.TXT", "SUB\\DEEP\\D.TXT", "QBMEM\\QMM.SYS", "FOLDER\\X"})
        EXPECT_EQ(drive->remove(at(file)), DosError::none) << file;
    // The files are gone by now and SUB\DEEP comes before SUB, so each folder is empty in the view
    // when its turn comes.
    for (const char* folder : {"SUB\\DEEP", "SUB", "QBMEM", "FOLDER", "MADE"})
        EXPECT_EQ(drive->remove_dir(at(folder)), DosError::none) << folder;
    // The contract expects a fresh drive, so the view must be empty before it is handed over.
    EXPECT_EQ(tree(*drive), std::vector<std::string>{});
    return drive;
}

// The cast to a reference throws std::bad_cast for any other drive. Both kinds registered below
// make a ScratchOverlay.
std::string upper_setting(dos::Drive& drive) { return dynamic_cast<ScratchOverlay&>(drive).upper().string(); }

// Runs the whole contract twice, over an empty real folder and over the removed names. The lambda
// at the end makes each kind's name part of the test's name.
INSTANTIATE_TEST_SUITE_P(Overlay, DriveContract,
                         ::testing::Values(DriveKind{"overlay", [] { return std::make_unique<ScratchOverlay>(); }, upper_setting},
                                           DriveKind{"overlay_over_removed", overlay_over_removed_names, upper_setting,
                                                     "overlay"}),
                         [](const auto& info) { return info.param.name; });

// Everything the host keeps of a folder tree: each entry's kind, mode,
// size, bytes and all three times, read without moving an access time.
struct Kept {
    mode_t mode;
    off_t size;
    // The change time is the strictest of the three: utimensat cannot set it to a chosen value, so
    // a write or a chmod shows even when the modification time was put back afterwards.
    timespec accessed, modified, changed;
    std::string bytes;
    bool operator==(const Kept& o) const
    {
        // timespec has no comparison of its own. Nanoseconds count, so a change within the same
        // second is seen.
        const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
        return mode == o.mode && size == o.size && same(accessed, o.accessed) && same(modified, o.modified) &&
               same(changed, o.changed) && bytes == o.bytes;
    }
};

// Adds everything below the open folder to out, under paths that start with a slash, such as
// /QBMEM/QMM.SYS. It returns void because ASSERT needs that.
void keep(int folder, const std::string& shown, std::map<std::string, Kept>& out)
{
    // Opens the folder a second time, because fdopendir takes over its descriptor and closedir
    // closes it, while the caller's descriptor is still needed for the fstatat and openat calls
    // below.
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_NOATIME | O_CLOEXEC);
    DIR* dir = fdopendir(listing);
    ASSERT_NE(dir, nullptr) << shown;
    // The names are copied and the listing is closed before any entry is opened, so the recursion
    // does not keep a directory stream open at each level.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir))
        if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..") names.emplace_back(entry->d_name);
    closedir(dir);
    for (const std::string& name : names) {
        struct stat st {};
        // Taken before the entry is read, so the recorded times are those from before this
        // function touched it. A symbolic link is described itself, not its target.
        ASSERT_EQ(fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
        Kept kept{st.st_mode, st.st_size, st.st_atim, st.st_mtim, st.st_ctim, {}};
        // O_NOATIME keeps the reading from moving the access time that is being compared. Linux
        // grants it only to the file's owner or a privileged process. The same open serves
        // folders, whose descriptor goes to the recursive call.
        const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
        ASSERT_GE(fd, 0) << shown << "/" << name;
        if (S_ISDIR(st.st_mode)) {
            keep(fd, shown + "/" + name, out);
        } else {
            char buffer[4096];
            ssize_t got;
            while ((got = read(fd, buffer, sizeof buffer)) > 0) kept.bytes.append(buffer, static_cast<std::size_t>(got));
        }
        close(fd);
        out[shown + "/" + name] = kept;
    }
}

std::map<std::string, Kept> everything_in(const fs::path& dir)
{
    std::map<std::string, Kept> out;
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOATIME | O_CLOEXEC);
    keep(fd, "", out);
    struct stat st {};
    fstat(fd, &st);
    // The top folder's own mode and times go under ".", which cannot clash with the other keys, as
    // they all start with a slash. Its size is entered as 0 and so takes no part in the
    // comparison.
    out["."] = Kept{st.st_mode, 0, st.st_atim, st.st_mtim, st.st_ctim, {}};
    close(fd);
    return out;
}

// Access times older than the modification times, which any reading that
// may move them (relatime) does move.
void age_access_times(const fs::path& dir)
{
    // The first value is the access time and the second the modification time. With relatime,
    // Linux moves an access time that is not later than the modification time, so 1000000000
    // against 1100000000 makes an ordinary read visible.
    const timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        ASSERT_EQ(utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    // The iterator does not yield the folder it starts from, so that one needs a call of its own.
    ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
}

TEST(OverlayDrive, ChangesShowInTheViewAndTheRealFolderKeepsEveryByteAndTime)
{
    ScratchOverlay drive;
    scratch::write_file(drive.real() / "CONFIG.SYS", "FILES=20\r\n");
    scratch::write_file(drive.real() / "autoexec.bat", "@echo off\r\n");
    scratch::write_file(drive.real() / "QBMEM/QMM.SYS", "old driver");
    scratch::write_file(drive.real() / "QBMEM/QDISK.SYS", "old disk");
    scratch::write_file(drive.real() / "DOS/EDIT.COM", "edit");
    scratch::write_file(drive.real() / "DOS/SUB/MORE.COM", "more");
    scratch::write_file(drive.real() / "EMPTY/GONE.TXT", "gone");
    scratch::write_file(drive.real() / "LOCKED.TXT", "locked");
    fs::permissions(drive.real() / "LOCKED.TXT", fs::perms::owner_read);
    // Comes after the last write and the permission change, since a write would set a new
    // modification time. The snapshot follows at once, and from there on the real folder is
    // touched only through the overlay.
    age_access_times(drive.real());
    const auto before = everything_in(drive.real());

    EXPECT_EQ(contents(drive, "config.sys"), "FILES=20\r\n");
    EXPECT_EQ(write_file(drive, "CONFIG.SYS", "DEVICE=C:\\QBMEM\\QMM.SYS\r\n", OpenMode::replace), DosError::none);
    EXPECT_EQ(write_file(drive, "AUTOEXEC.BAT", "new\r\n"), DosError::none);
    EXPECT_EQ(write_file(drive, "QBMEM\\QMM.SYS", "new driver", OpenMode::replace), DosError::none);
    EXPECT_EQ(drive.remove(at("QBMEM\\QDISK.SYS")), DosError::none);
    // Moves a whole folder whose files lie only in the real folder. The next rename puts a file
    // into it under its new name, so it depends on this one.
    EXPECT_EQ(drive.rename(at("DOS"), at("OLDDOS")), DosError::none);
    EXPECT_EQ(drive.rename(at("LOCKED.TXT"), at("OLDDOS\\LOCKED.TXT")), DosError::none);
    EXPECT_EQ(drive.remove(at("EMPTY\\GONE.TXT")), DosError::none);
    EXPECT_EQ(drive.remove_dir(at("EMPTY")), DosError::none);
    // The name DOS is free again after the rename. The new folder must start empty: the view below
    // lists only NEW.TXT in it, while EDIT.COM and SUB stay under OLDDOS.
    EXPECT_EQ(drive.make_dir(at("DOS")), DosError::none);
    EXPECT_EQ(write_file(drive, "DOS\\NEW.TXT", "fresh"), DosError::none);
    {
        // Opened for replace and written to, but destroyed at the end of this block without a
        // commit. AUTOEXEC.BAT must therefore keep the "new" text written earlier and never show
        // "never".
        std::unique_ptr<dos::File> abandoned;
        ASSERT_EQ(drive.open(at("AUTOEXEC.BAT"), OpenMode::replace, abandoned), DosError::none);
        ASSERT_TRUE(abandoned->write("never", 5));
    }

    const std::vector<std::string> view{"AUTOEXEC.BAT", "CONFIG.SYS",          "DOS\\",           "DOS\\NEW.TXT",
                                        "OLDDOS\\",     "OLDDOS\\EDIT.COM",    "OLDDOS\\LOCKED.TXT", "OLDDOS\\SUB\\",
                                        "OLDDOS\\SUB\\MORE.COM", "QBMEM\\", "QBMEM\\QMM.SYS"};
    EXPECT_EQ(tree(drive), view);
    // What a child opening the same two folders sees.
    const auto again = dos::OverlayDrive::open(drive.real().string(), drive.upper().string());
    ASSERT_TRUE(again);
    // The second overlay shares no memory with the first, so this holds only if every change is
    // recorded in the two folders, and while the first overlay is still open.
    EXPECT_EQ(tree(*again), view);
    // The last pair expects a refusal: EMPTY itself was removed, so the answer is that the path is
    // not found, in the brackets that contents adds.
    for (const auto& [path, bytes] : std::map<std::string, std::string>{{"CONFIG.SYS", "DEVICE=C:\\QBMEM\\QMM.SYS\r\n"},
                                                                         {"AUTOEXEC.BAT", "new\r\n"},
                                                                         {"QBMEM\\QMM.SYS", "new driver"},
                                                                         {"OLDDOS\\SUB\\MORE.COM", "more"},
                                                                         {"OLDDOS\\LOCKED.TXT", "locked"},
                                                                         {"DOS\\NEW.TXT", "fresh"},
                                                                         {"EMPTY\\GONE.TXT", "<Path not found>"}})
        EXPECT_EQ(contents(*again, path), bytes) << path;
    dos::FileInfo info;
    ASSERT_EQ(again->stat(at("OLDDOS\\LOCKED.TXT"), info), DosError::none);
    EXPECT_TRUE(info.read_only) << "a read-only file stays read-only when it moves";
    // Compares access times as well, so neither the changes nor the reads through both overlays
    // may have left a trace.
    EXPECT_EQ(everything_in(drive.real()), before);
}

// The space a change would take on the real drive is gone from its free
// space, and what it would give back is there again.
TEST(OverlayDrive, FreeSpaceIsTheRealDrivesLessWhatTheChangesTake)
{
    ScratchOverlay drive;
    scratch::write_file(drive.real() / "BIG.BIN", std::string(1 << 20, 'b'));
    // Other work on the same file system moves its free space meanwhile: the
    // difference is asked of both at once, a few times.
    const auto taken = [&] {
        dos::FolderDrive real(dos::Fd(::open(drive.real().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)));
        // Starts at the largest value, so the first round always replaces it. Of five differences
        // the one nearest to zero is kept.
        std::int64_t best = INT64_MAX;
        for (int i = 0; i < 5; ++i) {
            dos::DiskSpace overlay_space, real_space;
            EXPECT_EQ(real.free_space(real_space), DosError::none);
            EXPECT_EQ(drive.free_space(overlay_space), DosError::none);
            // Both sides are made signed before the subtraction. The overlay may briefly report
            // more free space than the real drive, and an unsigned result would then wrap to a
            // huge number.
            const auto difference = static_cast<std::int64_t>(real_space.free_bytes) - static_cast<std::int64_t>(overlay_space.free_bytes);
            if (std::llabs(difference) < std::llabs(best)) best = difference;
        }
        return best;
    };
    // Leaves 64 KiB either way, small against the 1 MiB steps that the checks below must tell
    // apart.
    const std::int64_t slack = 64 * 1024;
    EXPECT_LT(std::llabs(taken()), slack);
    ASSERT_EQ(write_file(drive, "NEW.BIN", std::string(4 << 20, 'n')), DosError::none);
    EXPECT_NEAR(static_cast<double>(taken()), 4 << 20, slack);
    ASSERT_EQ(drive.remove(at("BIG.BIN")), DosError::none);
    // The new file takes 4 MiB and the removed one gives back 1 MiB, so 3 MiB remain, although
    // BIG.BIN still lies in the real folder.
    EXPECT_NEAR(static_cast<double>(taken()), 3 << 20, slack);
}

// One change on a real folder as the real drive is asked it, and as its overlay is.
struct Change {
    // Used in the failure text and also as part of the folder names, so it must be unique in the
    // list and valid in a file name.
    const char* what;
    std::function<DosError(dos::Drive&)> make;
};

const std::vector<Change>& changes()
{
    // Each change gets folders of its own, so none depends on an earlier one and the order is
    // free. Creating over an existing file and replacing it are listed separately because they use
    // different open modes.
    static const std::vector<Change> all = {
        {"create a new file", [](dos::Drive& d) { return write_file(d, "NEW.TXT", "x"); }},
        {"create over a file", [](dos::Drive& d) { return write_file(d, "FILE.TXT", "x"); }},
        {"replace a file", [](dos::Drive& d) { return write_file(d, "FILE.TXT", "x", OpenMode::replace); }},
        {"create over the read-only file", [](dos::Drive& d) { return write_file(d, "LOCKED.TXT", "x"); }},
        {"replace the read-only file", [](dos::Drive& d) { return write_file(d, "LOCKED.TXT", "x", OpenMode::replace); }},
        {"remove a file", [](dos::Drive& d) { return d.remove(at("FILE.TXT")); }},
        {"remove the read-only file", [](dos::Drive& d) { return d.remove(at("LOCKED.TXT")); }},
        {"rename a file", [](dos::Drive& d) { return d.rename(at("FILE.TXT"), at("OTHER.TXT")); }},
        {"make a folder", [](dos::Drive& d) { return d.make_dir(at("NEWDIR")); }},
        {"remove an empty folder", [](dos::Drive& d) { return d.remove_dir(at("EMPTY")); }},
        {"a file in the folder", [](dos::Drive& d) { return write_file(d, "SUB\\NEW.TXT", "x"); }},
        {"replace a link", [](dos::Drive& d) { return write_file(d, "LINK.TXT", "x", OpenMode::replace); }},
        {"create over a link", [](dos::Drive& d) { return write_file(d, "LINK.TXT", "x"); }},
    };
    return all;
}

void make_real_folder(const fs::path& real)
{
    scratch::write_file(real / "FILE.TXT", "file");
    scratch::write_file(real / "LOCKED.TXT", "locked");
    scratch::write_file(real / "SUB/IN.TXT", "in");
    fs::create_directories(real / "EMPTY");
    // The target is relative, so in each copy the link leads to that copy's own FILE.TXT.
    fs::create_symlink("FILE.TXT", real / "LINK.TXT");
    // Read permission for everyone and write permission for nobody, set once the content is in
    // place.
    fs::permissions(real / "LOCKED.TXT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// Each change the real folder refuses (a read-only file; as a user who may
// not write in it, everything), the overlay refuses with the same error;
// what it allows, the overlay allows. The real folder is asked last, on a
// fresh copy of its own, so that a change it allows changes nothing else.
TEST(OverlayDrive, RefusesWhatTheRealFolderRefusesWithTheSameError)
{
    const bool root = geteuid() == 0;
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "a folder this user may write in" : "a folder of another user");
        if (!writable && !root) {
            std::cout << "skipped: a folder of another user needs root to make\n";
            continue;
        }
        scratch::TempDir top;
        // A child that has given up root must still pass through this folder to reach the three
        // below it.
        fs::permissions(top.path(), fs::perms::all);
        for (const Change& change : changes()) {
            const fs::path overlaid = top / (std::string("o-") + change.what);
            const fs::path upper = top / (std::string("u-") + change.what);
            const fs::path real = top / (std::string("r-") + change.what);
            make_real_folder(overlaid);
            make_real_folder(real);
            fs::create_directory(upper);
            constexpr uid_t nobody = 65534;
            if (!writable) {
                // Only the upper folder is given to the other user, so the overlay has somewhere
                // to keep its changes. The overlaid and the real folder stay with root, and both
                // must refuse that user.
                ASSERT_EQ(chown(upper.c_str(), nobody, nobody), 0);
            }
            // Giving up root cannot be undone within a process, so each change is tried in a
            // child. Its exit status is the answer: 0 for agreement, 1 for a difference, 100 if
            // the user could not be changed, 101 if a drive did not open.
            const pid_t pid = fork();
            if (pid == 0) {
                // The group goes first: after setuid the process no longer has the right to change
                // it.
                if (!writable && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(100);
                const auto overlay = dos::OverlayDrive::open(overlaid.string(), upper.string());
                const auto folder = dos::FolderDrive::open(real.string());
                if (!overlay || !folder) _exit(101);
                const DosError seen = change.make(*overlay);
                const DosError wanted = change.make(*folder);
                // _exit runs no destructors, so the child does not delete the temporary folder
                // that the parent is still using.
                if (seen == wanted) _exit(0);
                const auto said = [](DosError e) { return e == DosError::none ? std::string("done") : std::string(dos::message(e)); };
                // stderr is unbuffered, so the message gets out even though _exit flushes nothing.
                std::fprintf(stderr, "%s: the overlay answers %s, the real folder %s\n", change.what, said(seen).c_str(),
                             said(wanted).c_str());
                _exit(1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            // The skip returns from the whole test, not just from this round of the loop.
            if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "no unprivileged user to run as";
            EXPECT_EQ(WEXITSTATUS(status), 0) << change.what;
        }
    }
}

} // namespace

namespace {

// A program of the utility disk runs in a copy of the view: it finds there
// what the run changed, and what it writes is kept aside with the rest.
TEST(OverlayDrive, AProgramRunsInACopyOfTheViewAndWhatItWritesIsKeptAside)
{
    ScratchOverlay drive;
    // The content is plain text and is never executed: the callback below plays the part of the
    // running program.
    scratch::write_file(drive.real() / "MODULE.EXE", "a program");
    scratch::write_file(drive.real() / "QB734.EXE", "the utility");
    // Only the view changes its name. The real folder keeps QB734.EXE, which is how the callback
    // can tell a copy of the view from the real folder.
    ASSERT_EQ(drive.rename(at("QB734.EXE"), at("QB734.OVL")), DosError::none);
    drive.overlay().run_programs_in_tree_copy();
    const auto before = everything_in(drive.real());
    bool ran = false;
    // The callback receives one descriptor for the program and one for the folder it runs in. Its
    // return value, 7, must come back as the result of run_program.
    const int status = drive.overlay().run_program(at("MODULE.EXE"), [&](int program, int folder) {
        ran = program >= 0;
        struct stat st {};
        EXPECT_EQ(fstatat(folder, "QB734.OVL", &st, 0), 0) << "the change is in the copy";
        EXPECT_NE(fstatat(folder, "QB734.EXE", &st, 0), 0);
        // Written with a plain host call relative to the folder, as a program would do it, so the
        // drive does not see the write as it happens and must find the file afterwards.
        const int out = openat(folder, "SETTINGS.INI", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_EQ(write(out, "saved", 5), 5);
        close(out);
        return 7;
    });
    // ran starts as false, so this also fails if the callback was never called, in which case the
    // checks inside it would not have run either.
    EXPECT_TRUE(ran);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(contents(drive, "SETTINGS.INI"), "saved");
    // The written file joins the view beside the renamed one, and QB734.EXE does not come back
    // with the copy.
    EXPECT_EQ(tree(drive), (std::vector<std::string>{"MODULE.EXE", "QB734.OVL", "SETTINGS.INI"}));
    EXPECT_EQ(everything_in(drive.real()), before);
}

} // namespace
