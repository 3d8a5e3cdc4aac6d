// A disk image in one of QEMU's formats (qcow2, VHD, VHDX, VDI, VMDK) worked
// on as a raw disk: the whole run sees a private sparse raw copy, and at the
// end, only if that copy changed, the changes go into a new file beside the
// original, which then takes the original's name in one rename.
//
// - The original is held under the image locks (dos/image/image_lock.hpp)
//   from open to the end, so an emulator running on it is refused and none
//   can start on it meanwhile; what is read and written is the very file
//   that was opened, never the path looked up again.
// - The new file starts as a byte copy of the original, and only the
//   blocks whose data changed are written into it through QEMU's block
//   layer (qemu-io; or, should that fail, a qcow2 delta over the raw copy
//   rebased onto the new file, which finds every cluster that differs, and
//   committed into it). Every option, the subformat, internal snapshots and
//   the backing file therefore stay exactly as they were.
// - The new file is checked (qemu-img check, and compared with the raw copy),
//   flushed, given the original's mode and owner, locked, renamed over the
//   original, and the folder flushed. Until that rename the original has
//   not been touched: a kill at any moment leaves the old image or the new
//   one, whole. A new file left by a run killed outright is removed by the
//   next run on that image.
#pragma once
#include "dos/image/image_lock.hpp"
#include "dos/process/fd.hpp"
#include "dos/qemu/backing_chain.hpp"
#include "dos/qemu/block_map.hpp"
#include "dos/qemu/image_format.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace dos {

class ConvertedImage {
public:
    struct Options {
        // Only looked at for now (a standalone interpreter between two
        // commands): no lock taken, nothing written back until take_lock().
        bool read_only = false;
        bool force = false; // use the image although another program holds its lock
        // Where a relative backing file name is found when not beside the
        // name the image is given by: beside the original of a private copy
        // (a dry run).
        std::string backing_folder;
    };

    // Locks and converts the image, or nullptr with a one-line message (not
    // a format that can be written, qemu-utils missing, too little room, in use).
    static std::unique_ptr<ConvertedImage> open(const std::string& image_path, Options options, std::string& error);
    ~ConvertedImage();
    ConvertedImage(const ConvertedImage&) = delete;
    ConvertedImage& operator=(const ConvertedImage&) = delete;

    // The private raw copy the drive runs on.
    const std::string& raw_path() const { return raw_path_; }
    const ImageFormat& format() const { return format_; }
    // The backing files' names, the image's own first: read, never written.
    std::vector<std::string> backing_files() const;
    // Where the image is now (its folder may have been moved meanwhile);
    // empty when its name is another file's by now.
    std::string path_now() const;
    const std::string& path() const { return image_path_; }
    // The image is locked here, and its changes will be written back.
    bool writable() const { return writable_; }
    // The image may be written at all (the host lets it).
    bool host_writable() const { return host_writable_; }

    // For an image opened read_only: locks it now and makes the raw copy
    // afresh (another writer may have changed it meanwhile). False with why:
    // in_use when another program holds it.
    bool take_lock(bool& in_use, std::string& error);
    // Lets the image go again after write_back(): looked at only.
    void drop_lock();
    // Whether the raw copy was written to since the conversion.
    bool changed() const;
    // Why the last renewal failed ("" when none did), and where the changed
    // image was kept then ("" when it was not).
    const std::string& failure() const { return failure_; }
    const std::string& kept_path() const { return kept_path_; }

    // Puts the changes into the image as described above (nothing when the
    // raw copy did not change). Whoever wrote the raw copy must have closed
    // it: the image locks of the raw copy are QEMU's too. False with a
    // one-line message when the image could not be renewed; it is then as
    // it was. written tells whether the image was renewed.
    bool write_back(std::string& error, bool& written);

    // Whether the last renewal wrote only the blocks that changed (the quick
    // way) rather than all QEMU found different.
    bool wrote_changed_blocks_only() const { return quick_; }

    // Test seam: called after each step of write_back (1: the copy of the
    // original is made, 2: the changes are in it, 3: it is checked and
    // flushed, 4: it has the original's name).
    void set_step_hook(std::function<void(int)> hook) { step_hook_ = std::move(hook); }

private:
    ConvertedImage() = default;
    bool renew(std::string& error);
    bool convert(std::string& error);
    // The name QEMU's tools open file (the image, or the new one) by, over
    // the backing chain, and the descriptors they inherit for it.
    std::string qemu_name(int file) const;
    std::vector<int> inherited(int file) const;
    // Only the blocks of the raw copy that changed, into the new image.
    bool write_changed_blocks(int new_image, std::string& error) const;
    // Every cluster that differs, found by QEMU comparing the raw copy with it.
    bool write_differences(int new_image, std::string& error) const;
    void step(int number) const;

    std::string image_path_;
    std::string name_;        // the image's file name in its folder
    std::string folder_path_; // the folder, absolute
    Fd folder_;               // the folder, opened once
    Fd image_;                // the original, open (holds the locks when writable)
    std::shared_ptr<ImageLock> lock_;
    ImageFormat format_;
    BackingChain backing_; // opened once, handed to every tool run
    std::string private_dir_;
    std::string raw_path_;
    bool quick_ = false;
    BlockMap raw_map_; // the raw copy as converted (or last written back)
    bool writable_ = false;
    bool host_writable_ = false;
    bool force_ = false;
    std::function<void(int)> step_hook_;
    std::string failure_;
    std::string kept_path_;
};

// The name of the new image while it is made, beside image name: hidden, and
// carrying the pid of the process that makes it.
std::string new_image_name(const std::string& name, long pid);

// The name a new image is kept under, beside the image, when the image was
// moved or replaced while the run went on: in plain sight, and never
// cleared by a later run.
std::string kept_image_name(const std::string& name, long pid);

// Whether this process failed to renew an image (its changes are not in
// it): a run that ends then says so by its status.
bool an_image_was_not_renewed();

// "N MiB needed, M MiB free" for a refusal for want of room.
std::string room_figures(uint64_t needed, uint64_t free);

} // namespace dos
