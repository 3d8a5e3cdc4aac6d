// Long names that another system wrote may spell the short name of another
// file in the same folder: DEL, REN and RD still reach the one 8.3 entry DOS
// means, and the long name of a file changed goes with it.
#include "dos/image/image_drive.hpp"
#include "image_tools.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using dos::DosError;
using dos::DosPath;
using dos::ImageDrive;
using namespace image_tools;


std::optional<dos::FatEntry> entry_at(const fs::path& image, std::vector<std::string> components)
{
    const int fd = ::open(image.c_str(), O_RDONLY);
    std::string error;
    const auto volume = dos::FatVolume::open(fd, 0, error);
    std::optional<dos::FatEntry> entry;
    if (volume) entry = volume->find(components);
    close(fd);
    return entry;
}

// One long-name entry holding name (up to 13 letters) over the slot of
// placeholder, for the short entry that follows it.
void put_long_name(const fs::path& image, const std::string& placeholder, const std::string& name, const char* short11)
{
    const auto slot = entry_at(image, {placeholder});
    ASSERT_TRUE(slot);
    uint8_t raw[32] = {};
    raw[0] = 0x41; // the first part, and the last
    static constexpr int units[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t i = 0; i < 13; ++i) {
        const uint16_t unit = i < name.size() ? static_cast<uint8_t>(name[i]) : i == name.size() ? 0 : 0xFFFF;
        raw[units[i]] = static_cast<uint8_t>(unit);
        raw[units[i] + 1] = static_cast<uint8_t>(unit >> 8);
    }
    raw[11] = dos::FAT_LONG_NAME;
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(short11[i]));
    raw[13] = sum;
    const int fd = ::open(image.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, raw, sizeof raw, static_cast<off_t>(slot->offset)), 32);
    close(fd);
}

// The root: the long name "B.TXT" of VICTIM~1.TXT, then A.TXT, then B.TXT;
// and the long name "D" of the empty folder VICTIMD, then the empty folder D.
void make_misleading_floppy(const fs::path& dir, const fs::path& image)
{
    make_floppy(image);
    scratch::write_file(dir / "empty", "");
    for (const char* name : {"victim", "a", "b"}) scratch::write_file(dir / name, std::string(700, name[0]));
    auto copy = [&](const char* host, const char* dos_path) {
        ASSERT_EQ(mtools("mcopy", image, FLOPPY, {(dir / host).string(), dos_path}).status, 0);
    };
    copy("empty", "::/PAD1");
    copy("victim", "::/VICTIM~1.TXT");
    copy("a", "::/A.TXT");
    copy("b", "::/B.TXT");
    copy("empty", "::/PAD2");
    ASSERT_EQ(mtools("mmd", image, FLOPPY, {"::/VICTIMD"}).status, 0);
    ASSERT_EQ(mtools("mmd", image, FLOPPY, {"::/D"}).status, 0);
    put_long_name(image, "PAD1", "B.TXT", "VICTIM~1TXT");
    put_long_name(image, "PAD2", "D", "VICTIMD    ");
    ASSERT_TRUE(complaints(fsck(image, FLOPPY)).empty()) << fsck(image, FLOPPY).output;
    ASSERT_EQ(mtype(image, FLOPPY, "/B.TXT").value_or("").substr(0, 700), std::string(700, 'v'))
        << "mtools, given B.TXT, reaches VICTIM~1.TXT first";
}

struct MisleadingCase {
    const char* what;
    std::function<DosError(ImageDrive&)> change;
    std::vector<std::string> gone;                    // short names no longer in the root
    std::vector<std::pair<std::string, char>> files;  // short names with the letter their bytes repeat
    std::vector<std::string> folders;
};

void PrintTo(const MisleadingCase& c, std::ostream* os) { *os << c.what; }

class MisleadingLongName : public ::testing::TestWithParam<MisleadingCase> {};

TEST_P(MisleadingLongName, ChangesTheShortNameDosMeansAndNoOther)
{
    scratch::TempDir dir;
    const fs::path image = dir / "utility.img";
    make_misleading_floppy(dir.path(), image);
    {
        std::string error;
        auto drive = ImageDrive::open(image.string(), {}, error);
        ASSERT_TRUE(drive) << error;
        EXPECT_EQ(GetParam().change(*drive), DosError::none);
    }
    for (const std::string& name : GetParam().gone) EXPECT_FALSE(entry_at(image, {name})) << name;
    // Read back by short name, outside the drive.
    const int fd = ::open(image.c_str(), O_RDONLY);
    std::string error;
    const auto volume = dos::FatVolume::open(fd, 0, error);
    ASSERT_TRUE(volume) << error;
    for (const auto& [name, letter] : GetParam().files) {
        const auto entry = volume->find({name});
        std::string bytes;
        ASSERT_TRUE(entry && volume->read_file(*entry, bytes)) << name;
        EXPECT_EQ(bytes, std::string(700, letter)) << name;
    }
    close(fd);
    for (const std::string& name : GetParam().folders) EXPECT_TRUE(entry_at(image, {name})) << name;
    const ToolRun checked = fsck(image, FLOPPY);
    EXPECT_TRUE(complaints(checked).empty()) << checked.output;
}

INSTANTIATE_TEST_SUITE_P(
    ShortNames, MisleadingLongName,
    ::testing::Values(
        MisleadingCase{"del", [](ImageDrive& d) { return d.remove(path_of({"B.TXT"})); },
                       {"B.TXT"}, {{"VICTIM~1.TXT", 'v'}, {"A.TXT", 'a'}}, {"D", "VICTIMD"}},
        MisleadingCase{"ren", [](ImageDrive& d) { return d.rename(path_of({"B.TXT"}), path_of({"C.TXT"})); },
                       {"B.TXT"}, {{"C.TXT", 'b'}, {"VICTIM~1.TXT", 'v'}, {"A.TXT", 'a'}}, {"D", "VICTIMD"}},
        MisleadingCase{"rd", [](ImageDrive& d) { return d.remove_dir(path_of({"D"})); },
                       {"D"}, {{"B.TXT", 'b'}, {"VICTIM~1.TXT", 'v'}}, {"VICTIMD"}},
        // The file the long name belongs to: the long name goes with it.
        MisleadingCase{"del_the_long_named", [](ImageDrive& d) { return d.remove(path_of({"VICTIM~1.TXT"})); },
                       {"VICTIM~1.TXT"}, {{"B.TXT", 'b'}, {"A.TXT", 'a'}}, {"D", "VICTIMD"}},
        MisleadingCase{"ren_the_long_named",
                       [](ImageDrive& d) { return d.rename(path_of({"VICTIM~1.TXT"}), path_of({"V.TXT"})); },
                       {"VICTIM~1.TXT"}, {{"V.TXT", 'v'}, {"B.TXT", 'b'}}, {"D", "VICTIMD"}},
        MisleadingCase{"replace", [](ImageDrive& d) {
                           std::unique_ptr<dos::File> file;
                           DosError error = d.open(path_of({"B.TXT"}), dos::OpenMode::replace, file);
                           if (error != DosError::none) return error;
                           const std::string bytes(700, 'n');
                           file->write(bytes.data(), bytes.size());
                           return file->commit();
                       },
                       {}, {{"B.TXT", 'n'}, {"VICTIM~1.TXT", 'v'}, {"A.TXT", 'a'}}, {"D", "VICTIMD"}}),
    [](const auto& info) { return std::string(info.param.what); });

// Where mtools would be led astray by a folder's long name, nothing is made
// in the wrong folder: MD and a move refuse instead.
TEST(MisleadingLongName, MtoolsIsNeverGivenAPathALongNameSpells)
{
    scratch::TempDir dir;
    const fs::path image = dir / "utility.img";
    make_misleading_floppy(dir.path(), image);
    std::string error;
    auto drive = ImageDrive::open(image.string(), {}, error);
    ASSERT_TRUE(drive) << error;
    EXPECT_EQ(drive->make_dir(path_of({"D", "NEW"})), DosError::access_denied);
    EXPECT_EQ(drive->rename(path_of({"A.TXT"}), path_of({"D", "A.TXT"})), DosError::access_denied);
    EXPECT_EQ(drive->make_dir(path_of({"VICTIMD", "NEW"})), DosError::none);
    drive.reset();
    EXPECT_FALSE(entry_at(image, {"D", "NEW"}));
    EXPECT_TRUE(entry_at(image, {"VICTIMD", "NEW"}));
    EXPECT_TRUE(entry_at(image, {"A.TXT"}));
}

} // namespace
