// A disk image that a running emulator uses, or that this program reads
// beneath a drive, kept from writers the way emulators keep one: a folder
// drive that holds it (by any way of reaching it) neither writes, replaces,
// removes nor renames it meanwhile, and does once the locks are gone.
#include "dos/folder/folder_drive.hpp"
#include "dos/process/descriptor_path.hpp"
#include "dos/process/emulator_locks.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

dos::DosPath path_of(const std::string& name) { return dos::DosPath{'C', {name}}; }

TEST(DiskInUse, AFolderDriveKeepsOffAnImageAnEmulatorHolds)
{
    const struct {
        const char* name;
        std::function<dos::DosError(dos::FolderDrive&)> change;
    } changes[] = {
        {"replace", [](dos::FolderDrive& drive) {
             std::unique_ptr<dos::File> file;
             return drive.open(path_of("DISK.IMG"), dos::OpenMode::replace, file);
         }},
        {"create", [](dos::FolderDrive& drive) {
             std::unique_ptr<dos::File> file;
             return drive.open(path_of("DISK.IMG"), dos::OpenMode::create, file);
         }},
        {"remove", [](dos::FolderDrive& drive) { return drive.remove(path_of("DISK.IMG")); }},
        {"rename", [](dos::FolderDrive& drive) { return drive.rename(path_of("DISK.IMG"), path_of("OTHER.IMG")); }},
    };
    // The bytes an emulator locks, alone or joined with their neighbours into
    // one range, as the kernel keeps the shared locks of one open file.
    const struct {
        off_t start, length;
    } locks[] = {{dos::QEMU_WRITE_PERMISSION_BYTE, 1}, {dos::QEMU_WRITE_UNSHARED_BYTE, 1}, {100, 2}, {200, 4}};
    for (const auto& lock : locks) {
        for (const auto& c : changes) {
            SCOPED_TRACE(std::string(c.name) + " with bytes " + std::to_string(lock.start) + "+" +
                         std::to_string(lock.length) + " locked");
            scratch::TempDir dir;
            scratch::write_file(dir / "DISK.IMG", "the disk");
            std::unique_ptr<dos::FolderDrive> drive = dos::FolderDrive::open(dir.path().string());
            ASSERT_TRUE(drive);
            {
                dos::Fd emulator(::open((dir / "DISK.IMG").c_str(), O_RDONLY | O_CLOEXEC));
                struct flock shared {};
                shared.l_type = F_RDLCK;
                shared.l_whence = SEEK_SET;
                shared.l_start = lock.start;
                shared.l_len = lock.length;
                ASSERT_EQ(fcntl(emulator.get(), F_OFD_SETLK, &shared), 0);
                EXPECT_EQ(c.change(*drive), dos::DosError::access_denied);
                EXPECT_EQ(scratch::read_file(dir / "DISK.IMG"), "the disk");
                std::unique_ptr<dos::File> file;
                EXPECT_EQ(drive->open(path_of("DISK.IMG"), dos::OpenMode::read, file), dos::DosError::none)
                    << "reading it is fine";
            }
            EXPECT_EQ(c.change(*drive), dos::DosError::none) << "free once the emulator has let go";
        }
    }
}

// Other programs' ordinary record locks (the whole file, shared or not) are
// theirs: they keep no one from replacing, removing or renaming the file.
TEST(DiskInUse, AnOrdinaryRecordLockIsNoDiskInUse)
{
    for (const short type : {F_RDLCK, F_WRLCK}) {
        SCOPED_TRACE(type == F_RDLCK ? "shared" : "exclusive");
        scratch::TempDir dir;
        scratch::write_file(dir / "A.DAT", "data");
        scratch::write_file(dir / "B.DAT", "data");
        std::unique_ptr<dos::FolderDrive> drive = dos::FolderDrive::open(dir.path().string());
        ASSERT_TRUE(drive);
        dos::Fd other(::open((dir / "A.DAT").c_str(), O_RDWR | O_CLOEXEC));
        dos::Fd other_b(::open((dir / "B.DAT").c_str(), O_RDWR | O_CLOEXEC));
        for (const int fd : {other.get(), other_b.get()}) {
            struct flock whole {};
            whole.l_type = type;
            whole.l_whence = SEEK_SET;
            ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &whole), 0);
        }
        std::unique_ptr<dos::File> file;
        ASSERT_EQ(drive->open(path_of("A.DAT"), dos::OpenMode::replace, file), dos::DosError::none);
        ASSERT_TRUE(file->write("new", 3));
        EXPECT_EQ(file->commit(), dos::DosError::none);
        EXPECT_EQ(drive->rename(path_of("A.DAT"), path_of("C.DAT")), dos::DosError::none);
        EXPECT_EQ(drive->remove(path_of("B.DAT")), dos::DosError::none);
        // Nor the folder that holds such a file.
        fs::create_directories(dir / "SUB");
        scratch::write_file(dir / "SUB" / "D.DAT", "data");
        dos::Fd other_d(::open((dir / "SUB" / "D.DAT").c_str(), O_RDWR | O_CLOEXEC));
        struct flock whole {};
        whole.l_type = type;
        whole.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(other_d.get(), F_OFD_SETLK, &whole), 0);
        EXPECT_EQ(drive->rename(path_of("SUB"), path_of("OTHER")), dos::DosError::none);
    }
}

// An emulator that takes the image while a copy over it is made: the copy
// does not take the image's name at the end.
TEST(DiskInUse, ACopyDoesNotReplaceAnImageTakenMeanwhile)
{
    scratch::TempDir dir;
    scratch::write_file(dir / "DISK.IMG", "the disk");
    std::unique_ptr<dos::FolderDrive> drive = dos::FolderDrive::open(dir.path().string());
    ASSERT_TRUE(drive);
    std::unique_ptr<dos::File> file;
    ASSERT_EQ(drive->open(path_of("DISK.IMG"), dos::OpenMode::replace, file), dos::DosError::none);
    ASSERT_TRUE(file->write("a copy", 6));
    dos::Fd emulator(::open((dir / "DISK.IMG").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(dos::share_lock_byte(emulator.get(), dos::QEMU_WRITE_PERMISSION_BYTE));
    EXPECT_EQ(file->commit(), dos::DosError::access_denied);
    file.reset();
    EXPECT_EQ(scratch::read_file(dir / "DISK.IMG"), "the disk");
    EXPECT_EQ(scratch::listing(dir.path()), (std::vector<std::string>{"DISK.IMG"})) << "no copy left beside it";
}

// A folder that holds a disk in use, at any depth, keeps its name: the
// disk's name would go with it.
TEST(DiskInUse, AFolderHoldingADiskInUseKeepsItsName)
{
    for (const int depth : {1, 80}) {
        SCOPED_TRACE(std::to_string(depth) + " folders down");
        scratch::TempDir dir;
        fs::path deepest = dir / "SUB";
        for (int level = 1; level < depth; ++level) deepest /= "D";
        fs::create_directories(deepest);
        scratch::write_file(deepest / "BASE.IMG", "the base");
        std::unique_ptr<dos::FolderDrive> drive = dos::FolderDrive::open(dir.path().string());
        ASSERT_TRUE(drive);
        {
            dos::Fd reader(::open((deepest / "BASE.IMG").c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(dos::share_lock_byte(reader.get(), dos::QEMU_WRITE_UNSHARED_BYTE));
            EXPECT_EQ(drive->rename(path_of("SUB"), path_of("OTHER")), dos::DosError::access_denied);
            EXPECT_TRUE(fs::exists(deepest / "BASE.IMG"));
        }
        EXPECT_EQ(drive->rename(path_of("SUB"), path_of("OTHER")), dos::DosError::none) << "free once it is let go";
    }
}

// The name of an open file as the kernel tells it, also when a real name
// ends as the kernel marks a removed one.
TEST(DiskInUse, AFileIsNamedWhereItIsUnlessItsNameIsGone)
{
    scratch::TempDir dir;
    for (const char* name : {"plain.img", "c.img (deleted)"}) {
        SCOPED_TRACE(name);
        scratch::write_file(dir / name, "x");
        const dos::Fd fd(::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(dos::path_of_descriptor(fd.get()), fs::canonical(dir / name).string());
        fs::remove(dir / name);
        EXPECT_EQ(dos::path_of_descriptor(fd.get()), "");
    }
}

} // namespace
