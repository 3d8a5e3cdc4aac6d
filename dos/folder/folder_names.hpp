// The names of host folders as DOS finds them, case-blind, without reading a
// whole folder where that can be helped:
// - the exact (upper-case) name is one fstatat;
// - when it is absent, the other spellings of the name are a fixed set (each
//   ASCII letter in either case), asked one fstatat each when that is fewer
//   than the folder's entries, or when the folder may be searched but not
//   read (a failed reading never makes a name absent);
// - else the folder is read, and its listing kept for the next lookups and
//   listings while the folder's modification and change times stay as they
//   were (the listing is kept only once those times lie further back than
//   the file system's timestamp step, so a change made within the same step
//   can never hide behind an unchanged time: dos/process/settled_times.hpp).
#pragma once
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace dos {

class FolderNames {
public:
    // A host name in a folder: upper is its upper-case spelling.
    struct Entry {
        std::string upper;
        std::string host;
    };

    // The host name of canonical in folder (any descriptor of it, O_PATH too):
    // the exact name, else the first in sorted order of those that read as
    // canonical. st describes it, not following a symlink. nullopt when there
    // is none (or the folder cannot be searched).
    std::optional<std::string> find(int folder, const std::string& canonical, struct stat& st);

    // Every name in folder but "." and "..", sorted by (upper, host). False
    // when the folder cannot be read.
    bool entries(int folder, std::vector<Entry>& out);

    // How many times a folder was read whole (for the tests and benchmarks).
    std::uint64_t folder_reads() const { return folder_reads_; }

    // Folders are read without moving their access times, where the host
    // lets this process (it owns them, or has the privilege).
    void keep_access_times() { keep_access_times_ = true; }

private:
    struct Listing {
        std::uint64_t device = 0;
        std::uint64_t node = 0;
        timespec modified{};
        timespec changed{};
        std::uint64_t last_used = 0;
        std::vector<Entry> entries;
    };
    // The folder's sorted listing, from the cache when it is still current.
    // Null when the folder cannot be read.
    const std::vector<Entry>* listing(int folder, const struct stat& folder_st, std::vector<Entry>& fresh);

    std::mutex mutex_;
    std::vector<Listing> cache_;
    std::uint64_t uses_ = 0;
    std::uint64_t folder_reads_ = 0;
    bool keep_access_times_ = false;
};

} // namespace dos
