#include "dos/qemu/backing_chain.hpp"

#include "dos/image/image_lock.hpp"
#include "dos/process/same_file.hpp"
#include "dos/qemu/qemu_json.hpp"
#include "dos/qemu/qemu_tool.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace dos {
namespace {

// Deeper than any chain an emulator keeps; a longer one is most likely a loop
// through names that lead to copies.
constexpr std::size_t MOST_LEVELS = 64;

} // namespace

std::optional<BackingChain> open_backing_chain(const ImageFormat& image, int image_fd, std::string& why)
{
    BackingChain chain;
    std::vector<struct stat> seen(1);
    if (fstat(image_fd, &seen[0]) != 0) {
        why = std::string("cannot be read: ") + std::strerror(errno);
        return std::nullopt;
    }
    std::string path = image.backing_file;
    std::string format = image.backing_format;
    while (!path.empty()) {
        if (chain.size() == MOST_LEVELS) {
            why = "has a chain of more than " + std::to_string(MOST_LEVELS) + " backing files";
            return std::nullopt;
        }
        if (format.empty()) {
            why = "has a backing file " + path + " whose format it does not record";
            return std::nullopt;
        }
        // Without waiting: a FIFO opened to read would wait for a writer.
        Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat info {};
        if (!file.valid() || fstat(file.get(), &info) != 0) {
            why = "has a backing file " + path + " that cannot be opened: " + std::strerror(errno);
            return std::nullopt;
        }
        if (!S_ISREG(info.st_mode)) {
            why = "has a backing file " + path + " that is not a regular file";
            return std::nullopt;
        }
        for (const struct stat& above : seen) {
            if (same_file(above, info)) {
                why = "has a backing file " + path + " that is the image itself or one above it";
                return std::nullopt;
            }
        }
        seen.push_back(info);
        // Kept as a running emulator keeps the base of a disk: no one may
        // write to it while this program reads it, and it is not read while
        // someone writes to it (a drive of this run on it is told apart later).
        // Not even with --force: a base that changes beneath its overlay
        // leaves the overlay another disk, and QEMU refuses the renewal then.
        if (byte_locked_by_other(file.get(), QEMU_WRITE_PERMISSION_BYTE) && !shared_image_lock(info)) {
            why = "has a backing file " + path + " that another program is writing to; stop it first";
            return std::nullopt;
        }
        if (!share_lock_byte(file.get(), QEMU_CONSISTENT_READ_BYTE) ||
            !share_lock_byte(file.get(), QEMU_WRITE_UNSHARED_BYTE)) {
            why = "has a backing file " + path + " that cannot be locked: " + std::strerror(errno);
            return std::nullopt;
        }
        note_backing_file(info);
        std::string error;
        const std::optional<ImageFormat> level = describe_image(file.get(), path, std::filesystem::path(path).parent_path().string(), error, format);
        if (!level) {
            const std::string told = "the image " + path + " ";
            why = "has a backing file " + (error.starts_with(told) ? path + " that " + error.substr(told.size()) : error);
            return std::nullopt;
        }
        if (level->data_elsewhere) {
            why = "has a backing file " + path + " that keeps its data in other files, which qb734 does not read";
            return std::nullopt;
        }
        chain.push_back({path, format, std::move(file)});
        path = level->backing_file;
        format = level->backing_format;
    }
    return chain;
}

std::string chained_image_name(const std::string& format, const std::string& file, const BackingChain& chain)
{
    using qemu_json::Json;
    const auto level = [](const std::string& driver, const std::string& name) {
        return Json{{"driver", driver}, {"file", Json{{"driver", "file"}, {"filename", name}}}};
    };
    Json top = level(format, file);
    Json* below = &top;
    for (const BackingFile& backing : chain) {
        (*below)["backing"] = level(backing.format, inherited_name(backing.file.get()));
        below = &(*below)["backing"];
    }
    return "json:" + top.dump();
}

std::vector<int> chain_descriptors(const BackingChain& chain)
{
    std::vector<int> fds;
    for (const BackingFile& backing : chain) fds.push_back(backing.file.get());
    return fds;
}

} // namespace dos
