// The drive contract run against a disk image in one of QEMU's formats: a
// 1.44 MB floppy made by mkfs.fat and turned into qcow2 by qemu-img. At the
// end of each case the image is renewed and must pass qemu-img check holding
// what the drive held.
#include "dos/qemu/converted_drive.hpp"
#include "dos/qemu/qemu_tool.hpp"
#include "tests/dos/drive_contract.hpp"
#include "tests/dos/image_tools.hpp"

namespace {

namespace fs = std::filesystem;

// Forwards the drive calls unchanged to a ConvertedDrive, so the contract tests that drive itself,
// while the wrapper owns the scratch folder and checks the image when the case ends.
class ScratchConvertedDrive : public dos::Drive {
public:
    ScratchConvertedDrive(std::unique_ptr<scratch::TempDir> dir, std::unique_ptr<dos::ConvertedDrive> drive)
        : dir_(std::move(dir)), drive_(std::move(drive))
    {
    }
    ~ScratchConvertedDrive() override
    {
        // Read before finish(), so the comparison doesn't depend on the raw copy outlasting it.
        const std::string held = scratch::read_file(drive_->image().raw_path());
        std::string error;
        // Must come before the qemu-img runs, which look at the image it writes. An EXPECT lets
        // the later checks run even if this one fails.
        EXPECT_TRUE(drive_->finish(error)) << error;
        const fs::path image = *dir_ / "floppy.qcow2";
        // The drive is still alive here and may hold its lock on the image; -U lets qemu-img open
        // it all the same.
        EXPECT_EQ(image_tools::run({"qemu-img", "check", "-U", image.string()}).status, 0);
        const fs::path back = *dir_ / "back.raw";
        // Converted back to raw because the contents of the disk are compared, not how qcow2 lays
        // them out.
        EXPECT_EQ(image_tools::run({"qemu-img", "convert", "-U", "-O", "raw", image.string(), back.string()}).status, 0);
        // Compared inside EXPECT_TRUE so that a failure doesn't print two whole floppies.
        EXPECT_TRUE(scratch::read_file(back) == held) << "the image holds what the drive held";
    }
    dos::DosError stat(const dos::DosPath& p, dos::FileInfo& info) override { return drive_->stat(p, info); }
    dos::DosError list(const dos::DosPath& d, std::string_view pattern, std::vector<dos::FileInfo>& e) override
    {
        return drive_->list(d, pattern, e);
    }
    dos::DosError open(const dos::DosPath& p, dos::OpenMode mode, std::unique_ptr<dos::File>& file) override
    {
        return drive_->open(p, mode, file);
    }
    dos::DosError remove(const dos::DosPath& p) override { return drive_->remove(p); }
    dos::DosError rename(const dos::DosPath& from, const dos::DosPath& to) override { return drive_->rename(from, to); }
    dos::DosError make_dir(const dos::DosPath& p) override { return drive_->make_dir(p); }
    dos::DosError remove_dir(const dos::DosPath& p) override { return drive_->remove_dir(p); }
    dos::DosError free_space(dos::DiskSpace& space) override { return drive_->free_space(space); }
    dos::DosError identity(const dos::DosPath& p, dos::FileId& id) override { return drive_->identity(p, id); }
    dos::DosError program(const dos::DosPath& p, dos::Fd& executable) override { return drive_->program(p, executable); }
    std::string description() const override { return drive_->description(); }
    std::string host_name_of(const dos::DosPath& p) const override { return drive_->host_name_of(p); }
    dos::DriveLock lock_for_run(std::string& error) override { return drive_->lock_for_run(error); }
    dos::DriveLock claim(const dos::DosPath& p, std::string& error) override { return drive_->claim(p, error); }
    void release_claims() override { drive_->release_claims(); }
    dos::HandOver hand_over() override { return drive_->hand_over(); }
    // The qcow2 image, not the raw copy the drive works on. It isn't part of Drive, so the suite
    // below casts to reach it.
    std::string path() const { return (*dir_ / "floppy.qcow2").string(); }

private:
    // Declared before drive_, so it is destroyed after it: the folder is still there while the
    // drive closes.
    std::unique_ptr<scratch::TempDir> dir_;
    std::unique_ptr<dos::ConvertedDrive> drive_;
};

// Gives null when qemu-img isn't found or the image can't be opened; otherwise the folder and the
// drive pass to the wrapper together.
std::unique_ptr<dos::Drive> make_converted_drive()
{
    if (!dos::find_qemu_tool("qemu-img")) return nullptr;
    auto dir = std::make_unique<scratch::TempDir>();
    const fs::path raw = *dir / "floppy.img";
    image_tools::make_floppy(raw);
    const fs::path image = *dir / "floppy.qcow2";
    EXPECT_EQ(image_tools::run({"qemu-img", "convert", "-O", "qcow2", raw.string(), image.string()}).status, 0);
    // With the source floppy gone, the qcow2 image is the only copy left to open.
    fs::remove(raw);
    std::string error;
    std::unique_ptr<dos::ConvertedDrive> drive = dos::ConvertedDrive::open(image.string(), {}, error);
    // An ASSERT would return without a value, which doesn't compile in a function that returns a
    // pointer; hence the separate null check.
    EXPECT_TRUE(drive) << error;
    if (!drive) return nullptr;
    return std::make_unique<ScratchConvertedDrive>(std::move(dir), std::move(drive));
}

// The reference cast throws std::bad_cast for any drive that make_converted_drive didn't build.
// The last argument ends each test's name in "image".
INSTANTIATE_TEST_SUITE_P(Qcow2, DriveContract,
                         // Named by the kind its children are handed: the raw copy's image drive.
                         ::testing::Values(DriveKind{"image", make_converted_drive,
                                                     [](dos::Drive& drive) {
                                                         return dynamic_cast<ScratchConvertedDrive&>(drive).path();
                                                     }}),
                         [](const auto& info) { return info.param.name; });

} // namespace
