/*
 * Finds out what kind of disk image an open file is, from its first bytes or from the JSON that
 * qemu-img info prints, and words the reason when it cannot be a drive. The signature test runs no
 * tool; describe_image settles a VMDK descriptor from its first line too and asks qemu-img about
 * the rest. The answer fills an ImageFormat, whose backing fields must be set before the refusal
 * is worked out from them. A refusal is no error: the description still comes back, and nullopt is
 * kept for a file that could not be described.
 */
#include "dos/qemu/image_format.hpp"

#include "dos/names/ascii.hpp"
#include "dos/qemu/qemu_json.hpp"
#include "dos/qemu/qemu_tool.hpp"

#include <array>
#include <cstring>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace dos {
namespace {

using qemu_json::Json;
using qemu_json::member;
using qemu_json::string_at;
using qemu_json::true_at;

// The formats whose every option and structure QEMU writes back as it found
// them when only the data in them changes.
constexpr std::array<std::string_view, 5> WRITABLE = {"qcow2", "vpc", "vhdx", "vdi", "vmdk"};

// The first reason that applies is the one returned, so the format is judged before the flags and
// the format-specific data, which may be absent. Each text lacks its subject, so that it can
// follow the image's name; an empty one means no objection.
std::string refusal_of(const Json& info, const ImageFormat& image)
{
    const std::string& format = image.format;
    bool writable = false;
    for (std::string_view name : WRITABLE) writable = writable || format == name;
    if (format == "raw") return "holds neither a FAT file system nor a partition table";
    if (!writable) return "is a " + format_shown(format) + " image, a format qb734 does not write";
    if (true_at(info, "encrypted")) return "is encrypted";
    if (true_at(info, "dirty-flag")) return "was not closed cleanly by the program that wrote it; repair it with qemu-img check -r all first";
    const Json* specific = member(info, "format-specific");
    const Json* data = specific ? member(*specific, "data") : nullptr;
    if (data) {
        if (true_at(*data, "corrupt")) return "is marked corrupt; repair it with qemu-img check -r all first";
        if (member(*data, "data-file")) return "keeps its data in a separate file, which qb734 does not write";
        if (member(*data, "encrypt")) return "is encrypted";
        if (format == "vmdk") {
            const std::string type = string_at(*data, "create-type");
            if (type != "monolithicSparse")
                return "is a VMDK disk of the kind " + type + "; qb734 writes only single-file sparse (monolithicSparse) ones";
            // The create-type alone does not settle the number of extents, so two or more are
            // refused even under monolithicSparse.
            if (const Json* extents = member(*data, "extents"); extents && extents->is_array() && extents->size() > 1)
                return "is a VMDK disk of several extents, which qb734 does not write";
        }
    }
    // Without a recorded format it would have to be guessed from the backing file's contents, and
    // a raw file could be taken for something else.
    if (!image.backing_file.empty() && image.backing_format.empty())
        return "has a backing file " + image.backing_file + " whose format it does not record";
    return "";
}

// Whether QEMU would open other files by the names the image holds, to read it.
bool data_elsewhere(const Json& info, const std::string& format)
{
    const Json* specific = member(info, "format-specific");
    const Json* data = specific ? member(*specific, "data") : nullptr;
    if (!data) return false;
    if (member(*data, "data-file")) return true;
    if (format != "vmdk") return false;
    const std::string type = string_at(*data, "create-type");
    const Json* extents = member(*data, "extents");
    // streamOptimized passes here although refusal_of turns it down: it is not written, but its
    // data lies in the one file and can be read.
    return (type != "monolithicSparse" && type != "streamOptimized") ||
           (extents && extents->is_array() && extents->size() > 1);
}

} // namespace

bool has_image_format_signature(int fd)
{
    std::array<char, 0x48> head{};
    // pread leaves the file offset alone. A failed read gives -1 and ends at the same test as a
    // file shorter than 8 bytes.
    const ssize_t got = pread(fd, head.data(), head.size(), 0);
    if (got < 8) return false;
    const std::string_view bytes(head.data(), static_cast<std::size_t>(got));
    if (bytes.starts_with("QFI\xfb") || bytes.starts_with("conectix") || bytes.starts_with("vhdxfile") ||
        bytes.starts_with("KDMV") || bytes.starts_with("# Disk DescriptorFile"))
        return true;
    // VDI: a text line, then the signature 0xBEDA107F at 40h.
    return got >= 0x44 && static_cast<uint8_t>(bytes[0x40]) == 0x7F && static_cast<uint8_t>(bytes[0x41]) == 0x10 &&
           static_cast<uint8_t>(bytes[0x42]) == 0xDA && static_cast<uint8_t>(bytes[0x43]) == 0xBE;
}

std::optional<ImageFormat> describe_image(int fd, const std::string& image_path, const std::string& folder,
                                          std::string& error, const std::string& known_format)
{
    // 21 is the exact length of the descriptor's opening words. A recorded format other than vmdk
    // skips this test; on a match qemu-img is not asked, so virtual_size stays 0.
    std::array<char, 21> head{};
    if ((known_format.empty() || known_format == "vmdk") && pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
        std::string_view(head.data(), head.size()) == "# Disk DescriptorFile") {
        ImageFormat descriptor;
        descriptor.format = "vmdk";
        descriptor.data_elsewhere = true;
        descriptor.refusal = "is a VMDK descriptor whose data lies in other files; qb734 writes only single-file sparse "
                             "(monolithicSparse) ones";
        return descriptor;
    }
    // -U: this program holds the image's locks itself.
    std::vector<std::string> arguments{"info", "-U", "--output=json"};
    // With -f QEMU does not probe, so a raw backing file whose data happens to begin like a qcow2
    // header is still read as raw.
    if (!known_format.empty()) arguments.insert(arguments.end(), {"-f", known_format});
    arguments.push_back(inherited_name(fd));
    const QemuRun run = run_qemu_tool("qemu-img", arguments, {fd});
    if (!run.ok()) {
        // started tells a tool that ran and rejected the file from one that could not be run; err
        // then says why, such as the package to install.
        error = run.started ? "the image " + image_path + " cannot be read: " + run.reason()
                            : "the image " + image_path + " is not a raw disk; " + run.err;
        return std::nullopt;
    }
    const std::optional<Json> info = qemu_json::parse(run.out);
    if (!info || !info->is_object()) {
        error = "the image " + image_path + ": qemu-img gave no description of it";
        return std::nullopt;
    }
    ImageFormat image;
    image.format = string_at(*info, "format");
    image.virtual_size = qemu_json::count_at(*info, "virtual-size");
    // A relative name counts from the image's folder: base.img in /srv/vm becomes
    // /srv/vm/base.img.
    if (const std::string backing = string_at(*info, "backing-filename"); !backing.empty())
        image.backing_file = backing.front() == '/' ? backing : folder + "/" + backing;
    image.backing_format = string_at(*info, "backing-filename-format");
    if (const Json* snapshots = member(*info, "snapshots"); snapshots && snapshots->is_array())
        image.snapshots = static_cast<int>(snapshots->size());
    image.refusal = refusal_of(*info, image);
    image.data_elsewhere = data_elsewhere(*info, image.format);
    return image;
}

std::string format_shown(const std::string& format)
{
    if (format == "vpc") return "VHD";
    if (format == "qcow2" || format == "qcow") return format;
    return upper_ascii(format);
}

} // namespace dos
