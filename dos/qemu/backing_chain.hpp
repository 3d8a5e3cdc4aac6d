// The backing files of a differencing image (an overlay over a base image,
// which may be an overlay itself), opened once by this process for reading,
// each checked to be a regular file, and named to QEMU's tools by those open
// files. So the chain QEMU reads is the one checked here, whatever its names
// lead to later, and no name in an image can make a tool wait on a FIFO or
// read a device.
#pragma once
#include "dos/process/fd.hpp"
#include "dos/qemu/image_format.hpp"

#include <optional>
#include <string>
#include <vector>

namespace dos {

struct BackingFile {
    std::string path;   // absolute, as the image above it names it
    std::string format; // as the image above it records it
    Fd file;            // open for reading; a regular file
};

// The image's own backing file first, its base last.
using BackingChain = std::vector<BackingFile>;

// Opens the chain below an image, open as image_fd and described as image
// (its backing name resolved already; later ones are found beside the file
// that names them, as QEMU finds them). nullopt with a phrase that follows
// "the image NAME ": a backing file that is not a regular file, is the image
// itself or one above it, cannot be opened, or whose format no image records,
// and one that another program writes to. Each is locked as a running
// emulator locks the base of its disk: read, and no one else writing.
std::optional<BackingChain> open_backing_chain(const ImageFormat& image, int image_fd, std::string& why);

// The name QEMU's tools open the image by: a "json:" name of the file (one
// that the tool can open, such as "/proc/self/fd/N") in the format given,
// over the chain's open files.
std::string chained_image_name(const std::string& format, const std::string& file, const BackingChain& chain);

// The descriptors a tool must inherit to read the chain.
std::vector<int> chain_descriptors(const BackingChain& chain);

} // namespace dos
