// What kind of disk image a file is, as QEMU's block layer sees it, and
// whether this program can change it without losing anything of it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace dos {

// Whether the first bytes are those of an image format QEMU's tools read
// (qcow2, VHD dynamic, VHDX, VDI, VMDK): no tool is run for that.
bool has_image_format_signature(int fd);

struct ImageFormat {
    std::string format;       // qemu-img's name: qcow2, vpc, vhdx, vdi, vmdk, raw, ...
    uint64_t virtual_size = 0;
    std::string backing_file; // absolute, "" when there is none
    std::string backing_format;
    int snapshots = 0;        // internal snapshots, kept as they are
    bool data_elsewhere = false; // its data lies in other files, opened by the names it holds
    std::string refusal;      // why this image cannot be a drive; "" when it can
};

// qemu-img info on the open file fd; image_path (as the user named it) and
// the folder it lies in serve the messages and a relative backing file name.
// known_format: the format an image above records for it (a backing file),
// taken as it is rather than guessed from the contents. nullopt with a
// one-line message when qemu-img cannot be run or cannot read the file.
std::optional<ImageFormat> describe_image(int fd, const std::string& image_path, const std::string& folder,
                                          std::string& error, const std::string& known_format = {});

// A format as users know it, for messages: "VHD" for QEMU's "vpc", "QED",
// "VMDK"; qcow2 keeps its own spelling.
std::string format_shown(const std::string& format);

} // namespace dos
