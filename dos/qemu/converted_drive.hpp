// The drive kind of a disk image in one of QEMU's formats: the FAT volume in
// the private raw copy of the image (dos/qemu/converted_image.hpp), worked on
// by the raw image drive, and the image renewed from that copy at the end of
// the run (finish) or, for a standalone interpreter, at the end of each
// command that claimed it. Children are handed the raw copy itself, under
// its lock, so every program of the run sees one drive.
#pragma once
#include "dos/drive/drive.hpp"
#include "dos/image/image_drive.hpp"
#include "dos/qemu/converted_image.hpp"

#include <memory>
#include <string>

namespace dos {

class ConvertedDrive : public Drive {
public:
    // options as for a raw image; backing_folder as for ConvertedImage;
    // nullptr with a one-line message.
    static std::unique_ptr<ConvertedDrive> open(const std::string& image_path, ImageDrive::Options options,
                                                std::string& error, const std::string& backing_folder = {});

    DosError stat(const DosPath& path, FileInfo& info) override;
    DosError list(const DosPath& dir, std::string_view pattern, std::vector<FileInfo>& entries) override;
    DosError open(const DosPath& path, OpenMode mode, std::unique_ptr<File>& file) override;
    DosError remove(const DosPath& path) override;
    DosError rename(const DosPath& from, const DosPath& to) override;
    DosError make_dir(const DosPath& path) override;
    DosError remove_dir(const DosPath& path) override;
    DosError free_space(DiskSpace& space) override;
    DosError identity(const DosPath& path, FileId& id) override;
    DosError program(const DosPath& path, Fd& executable) override;
    std::string description() const override;
    std::string place() const override;
    std::string host_name_of(const DosPath& path) const override;
    DriveLock lock_for_run(std::string& error) override;
    // Locks the image and makes the raw copy afresh for the command; the
    // release writes the changes back and lets the image go.
    DriveLock claim(const DosPath& path, std::string& error) override;
    void release_claims() override;
    HandOver hand_over() override;
    int run_program(const DosPath& path, const ProgramStart& start) override;
    bool finish(std::string& error) override;
    std::vector<std::string> backing_files() const override { return image_->backing_files(); }

    const ConvertedImage& image() const { return *image_; }

private:
    ConvertedDrive() = default;
    bool open_raw(bool read_only, std::string& error);
    // "the image X (qcow2, partition 1" and state, ")".
    std::string described(const std::string& state) const;
    // The raw drive, or nullptr once the drive has finished.
    Drive* raw() const { return raw_.get(); }

    std::unique_ptr<ConvertedImage> image_;
    std::unique_ptr<ImageDrive> raw_;
    ImageDrive::Options options_;
    bool claimed_ = false;
    int partition_ = 0;
};

} // namespace dos
