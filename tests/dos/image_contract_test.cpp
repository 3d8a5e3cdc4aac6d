// The drive contract run against the image kind: a 1.44 MB floppy image
// made by mkfs.fat in a scratch folder of its own.
#include "dos/image/image_drive.hpp"
#include "tests/dos/drive_contract.hpp"
#include "tests/dos/image_tools.hpp"

namespace {

// Every operation handed to an image drive; the scratch folder holding the
// image outlives it.
class ScratchImageDrive : public dos::Drive {
public:
    ScratchImageDrive(std::unique_ptr<scratch::TempDir> dir, std::unique_ptr<dos::ImageDrive> image)
        : dir_(std::move(dir)), image_(std::move(image))
    {
    }
    // The wrapper adds no logic of its own: arguments, out parameters and error codes pass through
    // unchanged, so what a contract test sees here is the answer of the ImageDrive itself.
    dos::DosError stat(const dos::DosPath& p, dos::FileInfo& info) override { return image_->stat(p, info); }
    dos::DosError list(const dos::DosPath& d, std::string_view pattern, std::vector<dos::FileInfo>& e) override
    {
        return image_->list(d, pattern, e);
    }
    dos::DosError open(const dos::DosPath& p, dos::OpenMode mode, std::unique_ptr<dos::File>& file) override
    {
        return image_->open(p, mode, file);
    }
    dos::DosError remove(const dos::DosPath& p) override { return image_->remove(p); }
    dos::DosError rename(const dos::DosPath& from, const dos::DosPath& to) override { return image_->rename(from, to); }
    dos::DosError make_dir(const dos::DosPath& p) override { return image_->make_dir(p); }
    dos::DosError remove_dir(const dos::DosPath& p) override { return image_->remove_dir(p); }
    dos::DosError free_space(dos::DiskSpace& space) override { return image_->free_space(space); }
    dos::DosError identity(const dos::DosPath& p, dos::FileId& id) override { return image_->identity(p, id); }
    dos::DosError program(const dos::DosPath& p, dos::Fd& executable) override { return image_->program(p, executable); }
    std::string description() const override { return image_->description(); }
    std::string host_name_of(const dos::DosPath& p) const override { return image_->host_name_of(p); }
    dos::DriveLock lock_for_run(std::string& error) override { return image_->lock_for_run(error); }
    dos::DriveLock claim(const dos::DosPath& p, std::string& error) override { return image_->claim(p, error); }
    void release_claims() override { image_->release_claims(); }
    dos::HandOver hand_over() override { return image_->hand_over(); }
    // The file name must be the one make_image_drive gives the image; the parameter's path
    // function hands this path to the contract tests.
    std::string path() const { return (dir_->path() / "floppy.img").string(); }

private:
    // Members are destroyed in reverse order of declaration, so image_ goes first and the folder
    // after it. Swapped, the folder object would be destroyed while the drive still had the image
    // open.
    std::unique_ptr<scratch::TempDir> dir_;
    std::unique_ptr<dos::ImageDrive> image_;
};

// Builds folder, image and drive in that order, then moves folder and drive into one object. If
// the drive cannot be opened, the failure is recorded and null returned, and the folder object is
// destroyed on the way out.
std::unique_ptr<dos::Drive> make_image_drive()
{
    auto dir = std::make_unique<scratch::TempDir>();
    const std::filesystem::path image = *dir / "floppy.img";
    image_tools::make_floppy(image);
    std::string error;
    std::unique_ptr<dos::ImageDrive> drive = dos::ImageDrive::open(image.string(), {}, error);
    // EXPECT, because a fatal ASSERT needs a function returning void; the null return below does
    // the stopping.
    EXPECT_TRUE(drive) << error;
    if (!drive) return nullptr;
    return std::make_unique<ScratchImageDrive>(std::move(dir), std::move(drive));
}

INSTANTIATE_TEST_SUITE_P(Image, DriveContract, ::testing::Values(DriveKind{"image", make_image_drive,
                                                              [](dos::Drive& drive) {
                                                                  // The cast to a reference throws std::bad_cast for
                                                                  // another class, so this function fits just the
                                                                  // drives made by make_image_drive.
                                                                  return dynamic_cast<ScratchImageDrive&>(drive).path();
                                                              }}),
                         [](const auto& info) { return info.param.name; });

} // namespace
