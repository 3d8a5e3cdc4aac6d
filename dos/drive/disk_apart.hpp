// The utility disk must be a host file or folder of its own: an image that is
// also a drive (through another name, a link, one of its partitions), or a
// folder that holds a drive or lies inside one, would let the installation
// write onto the disk it copies from.
#pragma once
#include <string>

namespace dos {

// The host object a drive was named by, opened (following links) as it is
// when the drive is opened; compared by device and inode, never by name.
class HostObject {
public:
    explicit HostObject(const std::string& path);
    ~HostObject();
    HostObject(const HostObject&) = delete;
    HostObject& operator=(const HostObject&) = delete;

    // Empty when the two are apart; else why not, in a phrase that follows
    // "<drive's name> ... <disk's name>": "is the same file as".
    friend std::string how_joined(const HostObject& drive, const HostObject& disk);

private:
    int fd_ = -1;
    int folder_fd_ = -1; // the folder it is in (itself for a folder)
    bool is_folder_ = false;
};

} // namespace dos
