// The drive contract, run against every kind of drive: what a later stat,
// list or open sees after each operation, and the DOS errors.
#include "dos/folder/folder_drive.hpp"
#include "tests/dos/drive_contract.hpp"
#include "tests/support/scratch.hpp"

#include <fcntl.h>

namespace {

using dos::DosError;
using dos::OpenMode;

dos::DosPath at(std::string_view text)
{
    dos::DosPath path;
    EXPECT_EQ(dos::parse_path(text, path), DosError::none) << text;
    return path;
}

DosError write_file(dos::Drive& drive, std::string_view path, const std::string& bytes, OpenMode mode = OpenMode::create)
{
    std::unique_ptr<dos::File> file;
    if (const DosError error = drive.open(at(path), mode, file); error != DosError::none) return error;
    if (!file->write(bytes.data(), bytes.size())) return DosError::io_error;
    return file->commit();
}

// The whole file, or the error as text.
std::string contents(dos::Drive& drive, std::string_view path)
{
    std::unique_ptr<dos::File> file;
    if (const DosError error = drive.open(at(path), OpenMode::read, file); error != DosError::none) {
        return "<" + std::string(dos::message(error)) + ">";
    }
    std::string bytes;
    char buffer[4096];
    long got;
    while ((got = file->read(buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
    EXPECT_EQ(got, 0);
    EXPECT_EQ(file->commit(), DosError::none);
    return bytes;
}

std::vector<std::string> names(dos::Drive& drive, std::string_view dir, std::string_view pattern = "*.*")
{
    std::vector<dos::FileInfo> entries;
    EXPECT_EQ(drive.list(at(dir), pattern, entries), DosError::none);
    std::vector<std::string> result;
    for (const dos::FileInfo& entry : entries) result.push_back(entry.name + (entry.directory ? "\\" : ""));
    return result;
}

TEST_P(DriveContract, CreatedFilesAreFoundCaseBlindAndListedSorted)
{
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
    ASSERT_EQ(drive->stat(at(""), info), DosError::none);
    EXPECT_TRUE(info.directory);
}

TEST_P(DriveContract, CreateStartsAnEmptyFileOverTheOldOne)
{
    ASSERT_EQ(write_file(*drive, "A.TXT", "a long old text"), DosError::none);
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
        EXPECT_EQ(contents(*drive, "A.TXT"), "old");
        EXPECT_EQ(names(*drive, ""), (std::vector<std::string>{"A.TXT"}));
        ASSERT_EQ(file->commit(), DosError::none);
    }
    EXPECT_EQ(contents(*drive, "A.TXT"), "new");
    {
        std::unique_ptr<dos::File> abandoned;
        ASSERT_EQ(drive->open(at("A.TXT"), OpenMode::replace, abandoned), DosError::none);
        ASSERT_TRUE(abandoned->write("never", 5));
    }
    EXPECT_EQ(contents(*drive, "A.TXT"), "new");
    ASSERT_EQ(write_file(*drive, "B.TXT", "fresh", OpenMode::replace), DosError::none);
    EXPECT_EQ(names(*drive, ""), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

// The rewrite of CONFIG.SYS cuts a line it has written off its file again.
TEST_P(DriveContract, WrittenFileIsCutBackAndWrittenOnFromThere)
{
    for (const OpenMode mode : {OpenMode::create, OpenMode::replace}) {
        SCOPED_TRACE(mode == OpenMode::create ? "create" : "replace");
        std::unique_ptr<dos::File> file;
        ASSERT_EQ(drive->open(at("A.TXT"), mode, file), DosError::none);
        const std::string long_line(100000, 'x');
        ASSERT_TRUE(file->write("kept\r\n", 6));
        ASSERT_TRUE(file->write(long_line.data(), long_line.size()));
        ASSERT_TRUE(file->truncate(6));
        ASSERT_TRUE(file->write("next", 4));
        ASSERT_TRUE(file->truncate(10)); // to its own length: nothing changes
        ASSERT_TRUE(file->write("!", 1));
        ASSERT_EQ(file->commit(), DosError::none);
        EXPECT_EQ(contents(*drive, "A.TXT"), "kept\r\nnext!");
    }
}

TEST_P(DriveContract, RemoveRenameAndFolders)
{
    ASSERT_EQ(write_file(*drive, "A.TXT", "a"), DosError::none);
    ASSERT_EQ(write_file(*drive, "B.TXT", "b"), DosError::none);
    ASSERT_EQ(drive->make_dir(at("SUB")), DosError::none);
    EXPECT_EQ(drive->make_dir(at("sub")), DosError::exists);
    EXPECT_EQ(drive->make_dir(at("a.txt")), DosError::exists);
    EXPECT_EQ(drive->make_dir(at("")), DosError::exists);

    EXPECT_EQ(drive->rename(at("a.txt"), at("b.txt")), DosError::exists);
    EXPECT_EQ(drive->rename(at("a.txt"), at("sub\\c.txt")), DosError::none);
    EXPECT_EQ(drive->rename(at("missing"), at("x")), DosError::file_not_found);
    EXPECT_EQ(drive->rename(at("sub"), at("folder")), DosError::none);
    EXPECT_EQ(contents(*drive, "folder\\c.txt"), "a");

    EXPECT_EQ(drive->remove(at("folder")), DosError::access_denied);
    EXPECT_EQ(drive->remove(at("missing.txt")), DosError::file_not_found);
    EXPECT_EQ(drive->remove(at("b.txt")), DosError::none);
    EXPECT_EQ(contents(*drive, "b.txt"), "<File not found>");
    EXPECT_EQ(drive->remove_dir(at("folder")), DosError::access_denied); // not empty
    EXPECT_EQ(drive->remove(at("folder\\c.txt")), DosError::none);
    EXPECT_EQ(drive->remove_dir(at("folder")), DosError::none);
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
    EXPECT_EQ(drive->stat(at("none.txt"), info), DosError::file_not_found);
    EXPECT_EQ(drive->stat(at("none\\x.txt"), info), DosError::path_not_found);
    EXPECT_EQ(drive->stat(at("a.txt\\x.txt"), info), DosError::path_not_found);
    EXPECT_EQ(drive->list(at("none"), "*.*", entries), DosError::path_not_found);
    EXPECT_EQ(drive->open(at("none\\x.txt"), OpenMode::create, file), DosError::path_not_found);
    EXPECT_EQ(drive->open(at("none.txt"), OpenMode::read, file), DosError::file_not_found);
    EXPECT_EQ(drive->open(at("sub"), OpenMode::read, file), DosError::access_denied);
    EXPECT_EQ(drive->open(at("sub"), OpenMode::create, file), DosError::access_denied);
    EXPECT_EQ(drive->open(at("sub"), OpenMode::replace, file), DosError::access_denied);
    EXPECT_EQ(names(*drive, ""), (std::vector<std::string>{"A.TXT", "SUB\\"}));
}

TEST_P(DriveContract, DeviceNamesAreNeverCreated)
{
    std::unique_ptr<dos::File> file;
    for (const char* name : {"NUL", "CON.TXT", "PRN", "AUX.SYS", "COM1", "LPT3", "CLOCK$"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(drive->open(at(name), OpenMode::create, file), DosError::access_denied);
        EXPECT_EQ(drive->open(at(name), OpenMode::replace, file), DosError::access_denied);
        EXPECT_EQ(drive->make_dir(at(name)), DosError::access_denied);
    }
    ASSERT_EQ(write_file(*drive, "A.TXT", "a"), DosError::none);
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

// A folder drive over a scratch folder of its own.
class ScratchFolderDrive : public dos::FolderDrive {
public:
    explicit ScratchFolderDrive(std::unique_ptr<scratch::TempDir> dir)
        : FolderDrive(dos::Fd(::open(dir->path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))), dir_(std::move(dir))
    {
    }

private:
    std::unique_ptr<scratch::TempDir> dir_;
};

INSTANTIATE_TEST_SUITE_P(Folder, DriveContract,
                         ::testing::Values(DriveKind{"folder", [] {
                                                         return std::make_unique<ScratchFolderDrive>(
                                                             std::make_unique<scratch::TempDir>());
                                                     }}),
                         [](const auto& info) { return info.param.name; });

} // namespace
