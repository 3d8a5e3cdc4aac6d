// The order in which the image drive's changes reach the disk: each
// directory write flushed before the FAT is touched, and every change
// flushed before the call returns, so that a power cut leaves at worst lost
// clusters. This test program records the writes to the image and the
// flushes by standing in front of the C library's own pwrite and fdatasync.
#include "dos/image/image_drive.hpp"
#include "image_tools.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the recorder is looking at: the image's inode, where its FATs end.
ino_t watched_inode = 0;
uint64_t fat_end = 0;
std::string* journal = nullptr;

void note(int fd, const char* what)
{
    struct stat st {};
    if (journal == nullptr || fstat(fd, &st) != 0 || st.st_ino != watched_inode) return;
    const std::size_t start = journal->rfind(' ') == std::string::npos ? 0 : journal->rfind(' ') + 1;
    if (journal->compare(start, std::string::npos, what) == 0) return; // a run of one kind counts once
    if (!journal->empty()) *journal += ' ';
    *journal += what;
}

} // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t count, off_t offset)
{
    note(fd, static_cast<uint64_t>(offset) < fat_end ? "fat" : "dir");
    static auto real = reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(dlsym(RTLD_NEXT, "pwrite"));
    return real(fd, data, count, offset);
}

extern "C" int fdatasync(int fd)
{
    note(fd, "sync");
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    return real(fd);
}

namespace {

namespace fs = std::filesystem;
using dos::DosError;
using dos::DosPath;
using dos::ImageDrive;
using namespace image_tools;

constexpr uint64_t FLOPPY_FATS_END = 512 + 2 * 9 * 512; // the boot sector, two FATs of nine sectors

struct FlushCase {
    const char* what;
    std::function<DosError(ImageDrive&)> change;
    const char* order;
};

void PrintTo(const FlushCase& c, std::ostream* os) { *os << c.what; }

class FlushOrder : public ::testing::TestWithParam<FlushCase> {};

TEST_P(FlushOrder, DirectoryThenFatEachFlushed)
{
    scratch::TempDir dir;
    const fs::path image = dir / "floppy.img";
    make_floppy(image);
    scratch::write_file(dir / "file", std::string(1500, 'f'));
    ASSERT_EQ(mtools("mcopy", image, FLOPPY, {(dir / "file").string(), "::/PLAIN.TXT"}).status, 0);
    ASSERT_EQ(mtools("mcopy", image, FLOPPY, {(dir / "file").string(), "::/A long name.txt"}).status, 0);
    ASSERT_EQ(mtools("mmd", image, FLOPPY, {"::/EMPTY"}).status, 0);
    std::string error;
    auto drive = ImageDrive::open(image.string(), {}, error);
    ASSERT_TRUE(drive) << error;
    struct stat st {};
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    watched_inode = st.st_ino;
    fat_end = FLOPPY_FATS_END;
    std::string order;
    journal = &order;
    const DosError result = GetParam().change(*drive);
    journal = nullptr;
    EXPECT_EQ(result, DosError::none);
    EXPECT_EQ(order, GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FlushOrder,
    ::testing::Values(
        FlushCase{"del", [](ImageDrive& d) { return d.remove(path_of({"PLAIN.TXT"})); }, "dir sync fat sync"},
        // The long name goes first, so that none is ever left without its entry.
        FlushCase{"del_long_named", [](ImageDrive& d) { return d.remove(path_of({"ALONGN~1.TXT"})); },
                  "dir sync dir sync fat sync"},
        FlushCase{"rd", [](ImageDrive& d) { return d.remove_dir(path_of({"EMPTY"})); }, "dir sync fat sync"},
        FlushCase{"ren", [](ImageDrive& d) { return d.rename(path_of({"PLAIN.TXT"}), path_of({"OTHER.TXT"})); },
                  "dir sync"},
        FlushCase{"ren_long_named",
                  [](ImageDrive& d) { return d.rename(path_of({"ALONGN~1.TXT"}), path_of({"SHORT.TXT"})); },
                  "dir sync dir sync"},
        // Made by an mtools program: flushed once it is done.
        FlushCase{"md", [](ImageDrive& d) { return d.make_dir(path_of({"NEW"})); }, "sync"},
        FlushCase{"move", [](ImageDrive& d) { return d.rename(path_of({"PLAIN.TXT"}), path_of({"EMPTY", "PLAIN.TXT"})); },
                  "sync"}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
