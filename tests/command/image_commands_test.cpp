// The commands on drive C: as a floppy image that another system or a
// damaged disk made: what they say of what they cannot read.
#include "tests/command/fixture.hpp"
#include "dos/image/fat_volume.hpp"
#include "tests/dos/image_tools.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = scratch::fs;
using namespace image_tools;

const dos::VolumeLocation FLOPPY{0, 1440 * 1024, 0};

void set_fat12(const fs::path& image, uint32_t cluster, uint32_t value)
{
    const int fd = ::open(image.c_str(), O_RDWR);
    for (uint64_t fat : {512u, 512u + 9 * 512u}) { // the floppy's two FATs of nine sectors
        const uint64_t at = fat + cluster + cluster / 2;
        uint8_t pair[2];
        ASSERT_EQ(pread(fd, pair, 2, static_cast<off_t>(at)), 2);
        uint16_t word = static_cast<uint16_t>(pair[0] | pair[1] << 8);
        word = (cluster & 1) != 0 ? static_cast<uint16_t>((word & 0x000F) | value << 4)
                                  : static_cast<uint16_t>((word & 0xF000) | (value & 0x0FFF));
        pair[0] = static_cast<uint8_t>(word);
        pair[1] = static_cast<uint8_t>(word >> 8);
        ASSERT_EQ(pwrite(fd, pair, 2, static_cast<off_t>(at)), 2);
    }
    close(fd);
}

class ImageCommandsTest : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        image = tmp / "c.img";
        make_floppy(image);
        drive_c.emplace("QB734_DRIVE_C", image.string());
    }
    uint32_t first_cluster(const std::string& name) const
    {
        const int fd = ::open(image.c_str(), O_RDONLY);
        std::string error;
        const auto volume = dos::FatVolume::open(fd, 0, error);
        const auto entry = volume ? volume->find({name}) : std::nullopt;
        close(fd);
        EXPECT_TRUE(entry) << name;
        return entry ? entry->first_cluster : 0;
    }
    fs::path image;
};

// A cluster chain that loops, or leaves the volume: DIR lists the file,
// TYPE and COPY say that it cannot be read (not that it is missing).
TEST_F(ImageCommandsTest, AFileWhoseChainIsBrokenIsThereButUnreadable)
{
    scratch::write_file(tmp / "two", std::string(1000, 't')); // two clusters of 512 bytes
    for (const char* name : {"::/LOOP.TXT", "::/OFF.TXT"})
        ASSERT_EQ(mtools("mcopy", image, FLOPPY, {(tmp / "two").string(), name}).status, 0);
    const uint32_t loop = first_cluster("LOOP.TXT");
    set_fat12(image, loop + 1, loop); // the second cluster leads back to the first
    set_fat12(image, first_cluster("OFF.TXT"), 4000);

    const interpreter::Result dir = interpreter::run_line("dir c:\\");
    EXPECT_NE(dir.output.find("LOOP     TXT"), std::string::npos) << dir.output;
    EXPECT_NE(dir.output.find("OFF      TXT"), std::string::npos) << dir.output;
    for (const char* name : {"LOOP.TXT", "OFF.TXT"}) {
        const interpreter::Result typed = interpreter::run_line(std::string("type c:\\") + name);
        EXPECT_EQ(typed.output, std::string("Read error - C:\\") + name + "\r\n");
        EXPECT_EQ(typed.status, 1);
    }
    EXPECT_EQ(interpreter::run_line("type c:\\none.txt").output, "File not found - C:\\NONE.TXT\r\n");
}

// Names in code page 850 on both kinds of drive: one upper-casing (é is É),
// and a line typed in a UTF-8 terminal reaches the same names. ÉTÉ.TXT is
// 90h 'T' 90h in the code page, été.txt 82h 't' 82h.
TEST_F(ImageCommandsTest, AccentedNamesFollowTheCodePagesCapitals)
{
    scratch::write_file(tmp / "ete", "summer\r\n");
    // The test's own mtools takes the name in UTF-8 and stores it in code page 850.
    ASSERT_EQ(mtools("mcopy", image, FLOPPY, {(tmp / "ete").string(), "::/ÉTÉ.TXT"}).status, 0);
    const auto entry = [&] {
        const int fd = ::open(image.c_str(), O_RDONLY);
        std::string error;
        const auto volume = dos::FatVolume::open(fd, 0, error);
        auto found = volume ? volume->find({"\x90T\x90.TXT"}) : std::nullopt;
        close(fd);
        return found;
    };
    ASSERT_TRUE(entry()) << "stored as 90h 54h 90h";

    EXPECT_EQ(interpreter::run_line("type c:\\\x82t\x82.txt").output, "summer\r\n");
    EXPECT_NE(interpreter::run_line("dir c:\\").output.find("\x90T\x90      TXT"), std::string::npos);
    {
        // As typed in a UTF-8 terminal.
        scratch::EnvVar locale("LC_ALL", "C.UTF-8");
        EXPECT_EQ(interpreter::run_line("type c:\\été.txt").output, "summer\r\n");
        EXPECT_EQ(interpreter::run_line("ren c:\\été.txt hiver.txt").output, "");
    }
    EXPECT_FALSE(entry());
    EXPECT_EQ(interpreter::run_line("del c:\\hiver.txt").status, 0);

    // A folder drive folds the same letters: one folder, however it is
    // spelt, named in UTF-8 on the host.
    EXPECT_EQ(interpreter::run_line("md d:\\caf\x82").status, 0);
    const interpreter::Result again = interpreter::run_line("md d:\\CAF\x90");
    EXPECT_NE(again.status, 0) << again.output;
    EXPECT_EQ(scratch::listing(tmp / "d"), std::vector<std::string>{"CAFÉ"});
    EXPECT_EQ(interpreter::run_line("rd d:\\caf\x90").status, 0);
    EXPECT_TRUE(scratch::listing(tmp / "d").empty());

    // A host file named in UTF-8 by another program, and a folder an earlier
    // version named with the code page's byte itself: both are found.
    scratch::write_file(tmp / "d" / "été.txt", "summer\r\n");
    fs::create_directories(tmp / "d" / "OLD\x90");
    EXPECT_EQ(interpreter::run_line("type d:\\\x90T\x90.TXT").output, "summer\r\n");
    EXPECT_NE(interpreter::run_line("dir d:\\").output.find("\x90T\x90      TXT"), std::string::npos);
    EXPECT_EQ(interpreter::run_line("rd d:\\old\x82").status, 0);
    EXPECT_EQ(scratch::listing(tmp / "d"), std::vector<std::string>{"été.txt"});
}

} // namespace
