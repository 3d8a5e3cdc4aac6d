/*
 * Turns an open drive into a "KIND:FIELDS" text for a child process and back into a drive. The
 * exporting side keeps the named descriptors open across exec; the adopting side picks the adopter
 * by kind and passes it the rest, and the two field helpers read single values from that text.
 */
#include "dos/drive/hand_over.hpp"
#include "dos/drive/drive_kinds.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>

namespace dos {

std::string export_hand_over(const HandOver& hand_over)
{
    // Only the close-on-exec bit is cleared; negative entries are skipped.
    for (const int fd : hand_over.descriptors)
        if (fd >= 0) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
    return hand_over.kind + ":" + hand_over.fields;
}

std::shared_ptr<Drive> adopt_drive(std::string_view handed, const Adoption& how, std::string& error)
{
    const std::size_t colon = handed.find(':');
    const Adopter adopter = colon == std::string_view::npos ? nullptr : adopter_of(handed.substr(0, colon));
    if (!adopter) {
        error = "the drive handed over (" + std::string(handed) + ") is of no kind this program knows";
        return nullptr;
    }
    return adopter(handed.substr(colon + 1), how, error);
}

std::string_view handed_field(std::string_view fields, std::size_t index)
{
    // Each round drops one field: for "7,12" and index 1, "12" is left.
    for (std::size_t i = 0; i < index; ++i) {
        const std::size_t comma = fields.find(',');
        if (comma == std::string_view::npos) return {};
        fields.remove_prefix(comma + 1);
    }
    return fields.substr(0, fields.find(','));
}

int handed_descriptor(std::string_view fields, std::size_t index)
{
    const std::string text(handed_field(fields, index));
    // At most five digits, so atoi cannot overflow.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 5) return -1;
    const int fd = std::atoi(text.c_str());
    return fcntl(fd, F_GETFD) < 0 ? -1 : fd;
}

} // namespace dos
