// A program run from a utility disk that is a floppy image: the disk's tree
// goes out to a private host folder and what the program wrote comes back.
// A disk whose folders loop is refused, saying where; a file that does not
// fit on the disk is told, and every other file still goes back.
#include "dos/drive/drive_table.hpp"
#include "dos/drive/host.hpp"
#include "dos/image/drive_tree.hpp"
#include "dos/image/image_drive.hpp"
#include "dos/services/command_journal.hpp"
#include "dos/services/dos.hpp"
#include "image_tools.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using dos::DosError;
using namespace image_tools;

dos::VolumeLocation bare(const fs::path& image) { return {0, fs::file_size(image), 0}; }

uint64_t bytes_under(const fs::path& dir)
{
    uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) total += entry.file_size();
    return total;
}

class ModuleOnImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(tmp / "c");
        fs::create_directories(tmp / "scratch");
        tmpdir.emplace("TMPDIR", (tmp / "scratch").string());
        dos::clear_journal();
    }
    void TearDown() override
    {
        dos::reset_drives();
        dos::clear_journal();
    }
    void mount(const fs::path& image)
    {
        std::string error;
        ASSERT_TRUE(dos::configure_drives({"C=" + (tmp / "c").string()}, error, {false, image.string(), {}})) << error;
    }
    const dos::JournalEntry& last_program() const
    {
        static const dos::JournalEntry none;
        for (auto entry = dos::journal().rbegin(); entry != dos::journal().rend(); ++entry)
            if (entry->kind == dos::JournalEntry::Kind::program) return *entry;
        return none;
    }
    scratch::TempDir tmp;
    scratch::DriveEnvironment clean;
    std::optional<scratch::EnvVar> tmpdir;
};

// A floppy with room for a few kilobytes more: A.CFG (the first put back)
// does not fit, Z.CFG after it does; a write-protected floppy takes neither.
TEST_F(ModuleOnImage, EveryFileThatFitsGoesBackAndEachThatDoesNotIsTold)
{
    for (const bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "write-protected" : "full");
        const fs::path image = tmp / (read_only ? "ro.img" : "full.img");
        make_floppy(image);
        ASSERT_EQ(mtools("mcopy", image, bare(image), {QB734_WRITING_MODULE, "::/QB734.OVL"}).status, 0);
        {
            std::string error;
            auto drive = dos::ImageDrive::open(image.string(), {}, error);
            ASSERT_TRUE(drive) << error;
            dos::DiskSpace space;
            ASSERT_EQ(drive->free_space(space), DosError::none);
            fs::resize_file((std::ofstream(tmp / "filler").close(), tmp / "filler"), space.free_bytes - 8192);
        }
        ASSERT_EQ(mtools("mcopy", image, bare(image), {(tmp / "filler").string(), "::/FILLER"}).status, 0);
        if (read_only) chmod(image.c_str(), 0444);
        mount(image);
        const char* const args[] = {"qb734.ovl", "A.CFG=20000", "Z.CFG=100", nullptr};
        EXPECT_EQ(run_program("qb734.ovl", args), 0);
        const dos::JournalEntry& entry = last_program();
        EXPECT_EQ(entry.status, 0);
        const std::vector<std::string> expected =
            read_only ? std::vector<std::string>{"A.CFG: Access denied", "Z.CFG: Access denied"}
                      : std::vector<std::string>{"A.CFG: Insufficient disk space"};
        EXPECT_EQ(entry.troubles, expected);
        EXPECT_EQ(mtype(image, bare(image), "/Z.CFG"), read_only ? std::nullopt : std::optional(std::string(100, 's')));
        EXPECT_FALSE(mtype(image, bare(image), "/A.CFG"));
        EXPECT_TRUE(complaints(fsck(image, bare(image))).empty());
        dos::reset_drives();
        dos::clear_journal();
    }
}

// A replace killed outright on drive C: leaves its temporary; the next
// start removes it before anything else and has it told.
TEST_F(ModuleOnImage, TheNextStartRemovesAKilledReplacesTemporaryAndSaysSo)
{
    const fs::path image = tmp / "c.img";
    make_floppy(image);
    const pid_t pid = fork();
    if (pid == 0) {
        std::string error;
        auto drive = dos::ImageDrive::open(image.string(), {}, error);
        if (!drive) _exit(2);
        drive->set_step_hook([](int) { raise(SIGKILL); });
        std::unique_ptr<dos::File> file;
        if (drive->open(dos::DosPath{'C', {"CONFIG.SYS"}}, dos::OpenMode::replace, file) == DosError::none) {
            file->write("x", 1);
            file->commit();
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::string error;
    ASSERT_TRUE(dos::configure_drives({"C=" + image.string()}, error, {false, (tmp / "c").string(), {}})) << error;
    const std::vector<std::string> notices = dos::take_start_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind("C:\\QB7T", 0), 0u) << notices[0];
    EXPECT_NE(notices[0].find(".$$$ removed: a temporary file of a run of qb734 that was ended"), std::string::npos)
        << notices[0];
    dos::reset_drives();
    const ToolRun listed = mtools("mdir", image, bare(image), {"-b", "::/"});
    EXPECT_EQ(listed.output.find("QB7T"), std::string::npos) << listed.output;
}

// Folder A holds a big file and an entry that points back at A's own
// cluster, on a 1.44 MB and on a 2.88 MB floppy (the file fills most of the
// latter); or a small file whose chain starts inside the big one's.
struct LoopCase {
    const char* what;
    unsigned kilobytes;
    unsigned file_kilobytes;
    std::vector<std::string> crafted; // the entry made to point elsewhere
    std::vector<std::string> target;  // at the first cluster of this one
    const char* said;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.what; }

class SelfContainingDisk : public ModuleOnImage, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(SelfContainingDisk, IsRefusedNamingTheDamageAndNothingPilesUp)
{
    const fs::path image = tmp / "loop.img";
    ASSERT_EQ(run({"mkfs.fat", "-C", image.string(), std::to_string(GetParam().kilobytes)}).status, 0);
    ASSERT_EQ(mtools("mcopy", image, bare(image), {QB734_WRITING_MODULE, "::/QB734.OVL"}).status, 0);
    ASSERT_EQ(mtools("mmd", image, bare(image), {"::/A"}).status, 0);
    ASSERT_EQ(mtools("mmd", image, bare(image), {"::/A/LOOP"}).status, 0);
    fs::resize_file((std::ofstream(tmp / "big").close(), tmp / "big"), uint64_t{GetParam().file_kilobytes} * 1024);
    ASSERT_EQ(mtools("mcopy", image, bare(image), {(tmp / "big").string(), "::/A/BIG.DAT"}).status, 0);
    scratch::write_file(tmp / "small", "small");
    ASSERT_EQ(mtools("mcopy", image, bare(image), {(tmp / "small").string(), "::/A/SMALL.DAT"}).status, 0);
    {
        const int fd = ::open(image.c_str(), O_RDWR);
        std::string error;
        const auto volume = dos::FatVolume::open(fd, 0, error);
        ASSERT_TRUE(volume) << error;
        const auto target = volume->find(GetParam().target);
        const auto crafted = volume->find(GetParam().crafted);
        ASSERT_TRUE(target && crafted);
        const uint8_t cluster[2] = {static_cast<uint8_t>(target->first_cluster),
                                    static_cast<uint8_t>(target->first_cluster >> 8)};
        ASSERT_EQ(pwrite(fd, cluster, 2, static_cast<off_t>(crafted->offset + 26)), 2);
        close(fd);
    }
    mount(image);

    alarm(60); // a copy that never ends fails the test here
    dos::Located where;
    ASSERT_EQ(dos::locate("qb734.ovl", where), DosError::none);
    const fs::path out = tmp / "out";
    fs::create_directories(out);
    dos::TreeSnapshot snapshot;
    std::string why;
    EXPECT_EQ(dos::copy_tree_out(*where.drive, out.string(), snapshot, &why), DosError::io_error);
    EXPECT_NE(why.find(GetParam().said), std::string::npos) << why;
    EXPECT_LE(bytes_under(out), fs::file_size(image));

    const char* const args[] = {"qb734.ovl", "X.CFG=10", nullptr};
    EXPECT_EQ(run_program("qb734.ovl", args), -1);
    alarm(0);
    EXPECT_EQ(last_program().troubles, std::vector<std::string>{why});
    EXPECT_FALSE(mtype(image, bare(image), "/X.CFG")) << "the module was not run";
    for (const auto& entry : fs::directory_iterator(tmp / "scratch"))
        EXPECT_EQ(entry.path().filename().string().find("qb734-disk-"), std::string::npos) << "the private copy is removed";
}

INSTANTIATE_TEST_SUITE_P(Floppies, SelfContainingDisk,
                         ::testing::Values(LoopCase{"floppy_1440", 1440, 600, {"A", "LOOP"}, {"A"},
                                                    "the folder A\\LOOP leads back to A (cluster "},
                                           LoopCase{"floppy_2880", 2880, 2400, {"A", "LOOP"}, {"A"},
                                                    "the folder A\\LOOP leads back to A (cluster "},
                                           LoopCase{"cross_linked_files", 1440, 600, {"A", "SMALL.DAT"}, {"A", "BIG.DAT"},
                                                    "A\\SMALL.DAT and A\\BIG.DAT share cluster "}),
                         [](const auto& info) { return std::string(info.param.what); });

} // namespace
