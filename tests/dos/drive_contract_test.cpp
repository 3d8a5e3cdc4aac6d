// The drive contract, run against every kind of drive: what a later stat,
// list or open sees after each operation, and the DOS errors.
#include "dos/drive/hand_over.hpp"
#include "dos/folder/folder_drive.hpp"
#include "tests/dos/drive_contract.hpp"
#include "tests/dos/drive_files.hpp"
#include "tests/support/scratch.hpp"

#include <fcntl.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using dos::DosError;
using dos::OpenMode;

using drive_files::at;
using drive_files::write_file;

// The whole file, or the error as text.
std::string contents(dos::Drive& drive, std::string_view path)
{
    // A failed open comes back as its message in angle brackets, so a comparison with the expected
    // bytes fails showing the DOS error, and a test can expect the error itself, as
    // RemoveRenameAndFolders does with "<File not found>".
    std::unique_ptr<dos::File> file;
    if (const DosError error = drive.open(at(path), OpenMode::read, file); error != DosError::none) {
        return "<" + std::string(dos::message(error)) + ">";
    }
    std::string bytes;
    char buffer[4096];
    long got;
    while ((got = file->read(buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
    // The loop stops on zero or on a negative count; only zero is the end of the file, so a read
    // that failed halfway is not taken for a short file.
    EXPECT_EQ(got, 0);
    // A handle opened only for reading must accept commit too.
    EXPECT_EQ(file->commit(), DosError::none);
    return bytes;
}

// Entries keep the order the drive gave them, so comparing with a literal list also checks the
// sorting. A folder gets a trailing backslash, which tells "SUB\" from a file called SUB.
std::vector<std::string> names(dos::Drive& drive, std::string_view dir, std::string_view pattern = "*.*")
{
    std::vector<dos::FileInfo> entries;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
    // stand in a function that returns one.
    EXPECT_EQ(drive.list(at(dir), pattern, entries), DosError::none);
    std::vector<std::string> result;
    for (const dos::FileInfo& entry : entries) result.push_back(entry.name + (entry.directory ? "\\" : ""));
    return result;
}

TEST_P(DriveContract, CreatedFilesAreFoundCaseBlindAndListedSorted)
{
    // Names go in as lower case and out of order; every later check expects them in upper case and
    // sorted, whatever spelling the lookup uses.
    ASSERT_EQ(write_file(*drive, "config.sys", "files=30\r\n"), DosError::none);
    ASSERT_EQ(drive->make_dir(at("qbmem")), DosError::none);
    ASSERT_EQ(write_file(*drive, "QBMEM\\qmm.sys", std::string(5000, 'q')), DosError::none);
    ASSERT_EQ(write_file(*drive, "autoexec.bat", ""), DosError::none);
    EXPECT_EQ(contents(*drive, "CONFIG.SYS"), "files=30\r\n");
    EXPECT_EQ(names(*drive, ""), (std::vector<std::string>{"AUTOEXEC.BAT", "CONFIG.SYS", "QBMEM\\"}));
    EXPECT_EQ(names(*drive, "", "*.SYS"), (std::vector<std::string>{"CONFIG.SYS"}));
    EXPECT_EQ(names(*drive, "qbmem", "Q?M.*"), (std::vector<std::string>{"QMM.SYS"}));
    dos::FileInfo info;
    ASSERT_EQ(drive->stat(at("qbmem\\qmm.sys"), info), DosError::none);
    EXPECT_EQ(info.name, "QMM.SYS");
    EXPECT_EQ(info.size, 5000u);
    EXPECT_FALSE(info.directory);
    EXPECT_FALSE(info.read_only);
    // The empty path is the root of the drive, which has to answer stat like any other folder.
    ASSERT_EQ(drive->stat(at(""), info), DosError::none);
    EXPECT_TRUE(info.directory);
}

TEST_P(DriveContract, CreateStartsAnEmptyFileOverTheOldOne)
{
    ASSERT_EQ(write_file(*drive, "A.TXT", "a long old text"), DosError::none);
    // The second text is shorter than the first, 3 bytes over 15, so a create that failed to empty
    // the file would leave "newong old text".
    ASSERT_EQ(write_file(*drive, "A.TXT", "new"), DosError::none);
    EXPECT_EQ(contents(*drive, "A.TXT"), "new");
    EXPECT_EQ(names(*drive, ""), (std::vector<std::string>{"A.TXT"}));
}

TEST_P(DriveContract, ReplaceShowsTheOldFileUntilCommitAndNothingElseAfterAFailure)
{
    ASSERT_EQ(write_file(*drive, "A.TXT", "old"), DosError::none);
    {
        std::unique_ptr<dos::File> file;
        ASSERT_EQ(drive->open(at("A.TXT"), OpenMode::replace, file), DosError::none);
        ASSERT_TRUE(file->write("new", 3));
        // A second handle reads the file while the replacement is still open and uncommitted. The
        // listing after it makes sure that no working file of the replacement shows up beside
        // A.TXT.
        EXPECT_EQ(contents(*drive, "A.TXT"), "old");
        EXPECT_EQ(names(*drive, ""), (std::vector<std::string>{"A.TXT"}));
        ASSERT_EQ(file->commit(), DosError::none);
    }
    EXPECT_EQ(contents(*drive, "A.TXT"), "new");
    {
        // This handle goes out of scope without a commit, which must drop what was written and
        // leave the committed "new" in place.
        std::unique_ptr<dos::File> abandoned;
        ASSERT_EQ(drive->open(at("A.TXT"), OpenMode::replace, abandoned), DosError::none);
        ASSERT_TRUE(abandoned->write("never", 5));
    }
    EXPECT_EQ(contents(*drive, "A.TXT"), "new");
    // Replace needs no old file: with nothing there under the name, commit creates it.
    ASSERT_EQ(write_file(*drive, "B.TXT", "fresh", OpenMode::replace), DosError::none);
    EXPECT_EQ(names(*drive, ""), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

// The rewrite of CONFIG.SYS cuts a line it has written off its file again.
TEST_P(DriveContract, WrittenFileIsCutBackAndWrittenOnFromThere)
{
    // The second pass replaces the A.TXT that the first one created, so both modes must end with
    // the same bytes whether or not a file was there before.
    for (const OpenMode mode : {OpenMode::create, OpenMode::replace}) {
        SCOPED_TRACE(mode == OpenMode::create ? "create" : "replace");
        std::unique_ptr<dos::File> file;
        ASSERT_EQ(drive->open(at("A.TXT"), mode, file), DosError::none);
        const std::string long_line(100000, 'x');
        ASSERT_TRUE(file->write("kept\r\n", 6));
        ASSERT_TRUE(file->write(long_line.data(), long_line.size()));
        // Six is the length of "kept\r\n", so the whole long line goes. Writing must go on at the
        // cut, not at the old position 100006: "next" fills bytes 6 to 9, the file is 10 long, and
        // "!" makes it 11.
        ASSERT_TRUE(file->truncate(6));
        ASSERT_TRUE(file->write("next", 4));
        ASSERT_TRUE(file->truncate(10)); // to its own length: nothing changes
        ASSERT_TRUE(file->write("!", 1));
        ASSERT_EQ(file->commit(), DosError::none);
        // The handle is still open here; commit alone must make the bytes visible to another
        // reader.
        EXPECT_EQ(contents(*drive, "A.TXT"), "kept\r\nnext!");
    }
}

TEST_P(DriveContract, RemoveRenameAndFolders)
{
    ASSERT_EQ(write_file(*drive, "A.TXT", "a"), DosError::none);
    ASSERT_EQ(write_file(*drive, "B.TXT", "b"), DosError::none);
    ASSERT_EQ(drive->make_dir(at("SUB")), DosError::none);
    // A name is taken whatever its case and whatever holds it: a folder, a file, or the root
    // itself in the two checks that follow.
    EXPECT_EQ(drive->make_dir(at("sub")), DosError::exists);
    EXPECT_EQ(drive->make_dir(at("a.txt")), DosError::exists);
    EXPECT_EQ(drive->make_dir(at("")), DosError::exists);

    // Rename does not overwrite, so an existing target is refused. The next call shows that the
    // same operation moves a file into another folder.
    EXPECT_EQ(drive->rename(at("a.txt"), at("b.txt")), DosError::exists);
    EXPECT_EQ(drive->rename(at("a.txt"), at("sub\\c.txt")), DosError::none);
    EXPECT_EQ(drive->rename(at("missing"), at("x")), DosError::file_not_found);
    // Renaming a folder takes its contents along, which the read of folder\c.txt proves.
    EXPECT_EQ(drive->rename(at("sub"), at("folder")), DosError::none);
    EXPECT_EQ(contents(*drive, "folder\\c.txt"), "a");

    // Remove is for files alone; a folder has to go through remove_dir, and only once it is empty.
    EXPECT_EQ(drive->remove(at("folder")), DosError::access_denied);
    EXPECT_EQ(drive->remove(at("missing.txt")), DosError::file_not_found);
    EXPECT_EQ(drive->remove(at("b.txt")), DosError::none);
    EXPECT_EQ(contents(*drive, "b.txt"), "<File not found>");
    EXPECT_EQ(drive->remove_dir(at("folder")), DosError::access_denied); // not empty
    EXPECT_EQ(drive->remove(at("folder\\c.txt")), DosError::none);
    EXPECT_EQ(drive->remove_dir(at("folder")), DosError::none);
    // The drive is empty by now, so this refusal is about the root itself and not about anything
    // left in it.
    EXPECT_EQ(drive->remove_dir(at("")), DosError::access_denied);
    EXPECT_EQ(names(*drive, ""), std::vector<std::string>{});
}

TEST_P(DriveContract, ErrorsNameWhatIsMissing)
{
    ASSERT_EQ(write_file(*drive, "A.TXT", "a"), DosError::none);
    ASSERT_EQ(drive->make_dir(at("SUB")), DosError::none);
    dos::FileInfo info;
    std::vector<dos::FileInfo> entries;
    std::unique_ptr<dos::File> file;
    // A missing last part of the path is file_not_found; a missing folder on the way to it is
    // path_not_found. A file used as a folder, as in a.txt\x.txt, counts as a missing folder.
    EXPECT_EQ(drive->stat(at("none.txt"), info), DosError::file_not_found);
    EXPECT_EQ(drive->stat(at("none\\x.txt"), info), DosError::path_not_found);
    EXPECT_EQ(drive->stat(at("a.txt\\x.txt"), info), DosError::path_not_found);
    EXPECT_EQ(drive->list(at("none"), "*.*", entries), DosError::path_not_found);
    EXPECT_EQ(drive->open(at("none\\x.txt"), OpenMode::create, file), DosError::path_not_found);
    EXPECT_EQ(drive->open(at("none.txt"), OpenMode::read, file), DosError::file_not_found);
    EXPECT_EQ(drive->open(at("sub"), OpenMode::read, file), DosError::access_denied);
    EXPECT_EQ(drive->open(at("sub"), OpenMode::create, file), DosError::access_denied);
    EXPECT_EQ(drive->open(at("sub"), OpenMode::replace, file), DosError::access_denied);
    // None of the refused opens may leave anything behind, neither a new entry nor a file in place
    // of SUB.
    EXPECT_EQ(names(*drive, ""), (std::vector<std::string>{"A.TXT", "SUB\\"}));
}

TEST_P(DriveContract, DeviceNamesAreNeverCreated)
{
    std::unique_ptr<dos::File> file;
    // An extension does not turn a device name into an ordinary one, so CON.TXT and AUX.SYS are
    // refused like the bare names.
    for (const char* name : {"NUL", "CON.TXT", "PRN", "AUX.SYS", "COM1", "LPT3", "CLOCK$"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(drive->open(at(name), OpenMode::create, file), DosError::access_denied);
        EXPECT_EQ(drive->open(at(name), OpenMode::replace, file), DosError::access_denied);
        EXPECT_EQ(drive->make_dir(at(name)), DosError::access_denied);
    }
    ASSERT_EQ(write_file(*drive, "A.TXT", "a"), DosError::none);
    // Rename is another way to bring a name into being, so it must refuse devices too, and A.TXT
    // must still be there afterwards.
    EXPECT_EQ(drive->rename(at("A.TXT"), at("NUL.TXT")), DosError::access_denied);
    EXPECT_EQ(names(*drive, ""), (std::vector<std::string>{"A.TXT"}));
}

TEST_P(DriveContract, IdentityTellsOneFileFromAnother)
{
    ASSERT_EQ(write_file(*drive, "A.TXT", "a"), DosError::none);
    ASSERT_EQ(write_file(*drive, "B.TXT", "b"), DosError::none);
    dos::FileId a;
    dos::FileId again;
    dos::FileId b;
    ASSERT_EQ(drive->identity(at("A.TXT"), a), DosError::none);
    // Two spellings of one path must give equal identities, so that a caller can notice that both
    // mean the same file.
    ASSERT_EQ(drive->identity(at("a.txt"), again), DosError::none);
    ASSERT_EQ(drive->identity(at("B.TXT"), b), DosError::none);
    EXPECT_EQ(a, again);
    EXPECT_FALSE(a == b);
    EXPECT_EQ(drive->identity(at("C.TXT"), b), DosError::file_not_found);
    dos::DiskSpace space;
    ASSERT_EQ(drive->free_space(space), DosError::none);
    EXPECT_LE(space.free_bytes, space.total_bytes);
    EXPECT_GT(space.total_bytes, 0u);
}

// The interpreter as a child of this process, told of drive C: by env
// (nothing else of the drive table): its exit status and what it said.
struct Interpreter {
    int status = -1;
    std::string said;
};
// Runs one line with /c and collects stdout and stderr together. The status stays -1 when the pipe
// or fork fails or the child dies by a signal, so it cannot be mistaken for an exit code.
Interpreter interpreter(const std::string& line, const std::map<std::string, std::string>& env)
{
    int pipe_ends[2];
    // Both pipe ends close themselves on exec. The copies dup2 makes do not inherit that flag, so
    // the child keeps just its stdout and stderr.
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        dup2(pipe_ends[1], STDERR_FILENO);
        // The child inherits this process's environment, so the old drive settings must go before
        // env is applied; otherwise a leftover drive could change the result.
        for (char letter = 'C'; letter <= 'Y'; ++letter) {
            unsetenv((std::string("QB734_DRIVE_") + letter).c_str());
            unsetenv((std::string("QB734_HANDED_") + letter).c_str());
        }
        for (const char* name : {"QB734_DISK", "QB734_HANDED_DISK", "QB734_FORCE"}) unsetenv(name);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        execl(QB734_COMMAND_COM, QB734_COMMAND_COM, "/c", line.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit leaves without running the exit handlers and stdio
        // flushes copied from the test process.
        _exit(127);
    }
    // The parent must give up its own write end, or the read below would never see the end of the
    // output. It reads to the end before waiting, since a child blocked on a full pipe would never
    // exit.
    close(pipe_ends[1]);
    Interpreter result;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) result.said.append(buffer, static_cast<std::size_t>(got));
    close(pipe_ends[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

bool is_folder(dos::Drive& drive, std::string_view path)
{
    dos::FileInfo info;
    // A missing path, a plain file and any error of stat all give false.
    return drive.stat(at(path), info) == DosError::none && info.directory;
}

// The drive a child is handed is the drive itself, not what its name leads
// to: told a name that leads nowhere, the child writes to this very drive.
TEST_P(DriveContract, AChildHandedTheDriveWritesToItWhateverItsNameLeadsTo)
{
    std::string error;
    ASSERT_EQ(drive->lock_for_run(error), dos::DriveLock::held) << error;
    const dos::HandOver handed = drive->hand_over();
    EXPECT_EQ(handed.kind, GetParam().tag.empty() ? GetParam().name : GetParam().tag);
    const Interpreter child = interpreter("md c:\\made", {{"QB734_DRIVE_C", "/nowhere/at/all"},
                                                          {"QB734_HANDED_C", dos::export_hand_over(handed)}});
    EXPECT_EQ(child.status, 0) << child.said;
    // Asked of the drive object that was open all along: it must see what another process has just
    // made.
    EXPECT_TRUE(is_folder(*drive, "MADE"));
    // Handed over again (the interpreter of the next line), it sees what the first one made.
    const Interpreter next = interpreter("rd c:\\made", {{"QB734_DRIVE_C", GetParam().setting(*drive)},
                                                          {"QB734_HANDED_C", dos::export_hand_over(drive->hand_over())}});
    // The child can only remove MADE if it found it, so status 0 shows that the first child's
    // change reached the second.
    EXPECT_EQ(next.status, 0) << next.said;
    EXPECT_FALSE(is_folder(*drive, "MADE"));
}

// A child told of a drive it cannot take over refuses the line, and never
// opens the drive by its name instead.
TEST_P(DriveContract, AChildRefusesADriveItWasNotHanded)
{
    std::string error;
    ASSERT_EQ(drive->lock_for_run(error), dos::DriveLock::held) << error;
    const dos::HandOver handed = drive->hand_over();
    // The text is the kind, a colon, then fields separated by commas. The cases below swap the
    // part before the colon or the part after it and leave the other as it was.
    const std::string text = dos::export_hand_over(handed);
    const struct {
        const char* what;
        std::string handed;
        bool keep_descriptors;
    } cases[] = {
        {"its descriptors not inherited", text, false},
        {"a kind no one knows", "nokind" + text.substr(text.find(':')), true},
        {"the fields of another drive", text.substr(0, text.find(':') + 1) + "12345,1,2,3,4,5,6", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With FD_CLOEXEC set, exec closes the descriptors in the child alone, so the text names
        // numbers that are not open there. This process keeps its own open, and the next case sets
        // the flag afresh.
        for (const int fd : handed.descriptors)
            if (fd >= 0) fcntl(fd, F_SETFD, c.keep_descriptors ? 0 : FD_CLOEXEC);
        // The child gets the drive's real name here, so falling back to it would have a true
        // folder to find, and MADE would give that away.
        const Interpreter child =
            interpreter("md c:\\made", {{"QB734_DRIVE_C", GetParam().setting(*drive)}, {"QB734_HANDED_C", c.handed}});
        EXPECT_EQ(child.status, 2) << child.said;
        EXPECT_NE(child.said.find("nothing was done"), std::string::npos) << child.said;
        EXPECT_FALSE(is_folder(*drive, "MADE")) << "the drive was not opened by its name";
    }
}

// The lock for the run keeps an interpreter that opens the drive by its name
// out (it waits, then refuses), lets the child it is handed to in, and is
// what a claim of this process counts.
TEST_P(DriveContract, TheLockForTheRunKeepsOthersOutAndCountsForAClaim)
{
    std::string error;
    ASSERT_EQ(drive->lock_for_run(error), dos::DriveLock::held) << error;
    EXPECT_EQ(drive->lock_for_run(error), dos::DriveLock::held) << "asked again, still ours";
    ASSERT_EQ(drive->claim(at(""), error), dos::DriveLock::held) << error;
    drive->release_claims(); // the lock for the run stays

    // Nothing is handed over, so this child has to open the drive by name and meets the lock. It
    // also shows that release_claims did not drop the lock for the run.
    const Interpreter standalone = interpreter("md c:\\other", {{"QB734_DRIVE_C", GetParam().setting(*drive)}});
    EXPECT_EQ(standalone.status, 1) << standalone.said;
    EXPECT_NE(standalone.said.find("Drive C: is in use by"), std::string::npos) << standalone.said;
    EXPECT_FALSE(is_folder(*drive, "OTHER"));

    // The same line and name as before, with only the hand-over added: the child gets in while
    // this process still holds the lock.
    const Interpreter child = interpreter("md c:\\other", {{"QB734_DRIVE_C", GetParam().setting(*drive)},
                                                           {"QB734_HANDED_C", dos::export_hand_over(drive->hand_over())}});
    EXPECT_EQ(child.status, 0) << child.said;
    EXPECT_TRUE(is_folder(*drive, "OTHER"));
}

// A folder drive over a scratch folder of its own.
class ScratchFolderDrive : public dos::FolderDrive {
public:
    // The base is initialised before dir_, so dir is still set when its path is opened and is
    // moved from only afterwards.
    explicit ScratchFolderDrive(std::unique_ptr<scratch::TempDir> dir)
        : FolderDrive(dos::Fd(::open(dir->path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), dir->path().string()),
          dir_(std::move(dir))
    {
    }
    std::string path() const { return dir_->path().string(); }

private:
    // Owned here so that the folder lasts as long as the drive that works in it.
    std::unique_ptr<scratch::TempDir> dir_;
};

// The kind's name becomes the suffix of each test name, where GoogleTest accepts only letters,
// digits and underscores. The tag is left empty, so the hand-over's kind must be "folder" as well.
// The cast in setting throws for a drive that make did not create.
INSTANTIATE_TEST_SUITE_P(Folder, DriveContract,
                         ::testing::Values(DriveKind{
                             "folder", [] { return std::make_unique<ScratchFolderDrive>(std::make_unique<scratch::TempDir>()); },
                             [](dos::Drive& drive) { return dynamic_cast<ScratchFolderDrive&>(drive).path(); }}),
                         [](const auto& info) { return info.param.name; });

} // namespace
