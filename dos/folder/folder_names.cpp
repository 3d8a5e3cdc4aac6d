// Case-blind names in host folders: spellings asked one by one, or a folder
// listing kept while the folder's times say it is unchanged.
#include "dos/folder/folder_names.hpp"
#include "dos/folder/host_spelling.hpp"
#include "dos/names/ascii.hpp"
#include "dos/process/fd.hpp"
#include "dos/process/settled_times.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace dos {
namespace {

constexpr std::size_t CACHED_FOLDERS = 8;
// The names kept in all listings together, some tens of MiB at most: a
// crowded folder's listing is kept too, the least used ones give way.
constexpr std::size_t CACHED_NAMES = 1u << 18;
// A folder's size in bytes per entry, at the least of the common file
// systems (about 20 to 40); with a lookup costing a few entries' reading, a
// spelling is worth asking while there are fewer than size / this many.
constexpr long long SIZE_PER_SPELLING = 128;
// Eleven letters at most in an 8.3 name: 2048 spellings.
constexpr std::size_t MOST_LETTERS = 12;

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool read_whole_folder(int folder, std::vector<FolderNames::Entry>& out, bool keep_access_time)
{
    out.clear();
    Fd fd(keep_access_time ? openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOATIME) : -1);
    if (!fd.valid()) fd = Fd(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); // not ours to keep: EPERM
    if (!fd.valid()) return false;
    DIR* opened = fdopendir(fd.get());
    if (!opened) return false;
    fd.release(); // the listing owns it now
    const std::unique_ptr<DIR, DirCloser> dir(opened);
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        out.push_back({upper_dos(dos_spelling(name)), std::string(name)});
    }
    std::sort(out.begin(), out.end(), [](const FolderNames::Entry& a, const FolderNames::Entry& b) {
        return a.upper != b.upper ? a.upper < b.upper : a.host < b.host;
    });
    return true;
}

// The small letter of a capital (the code page's accented ones too), or the
// byte itself.
char lower_dos(char capital)
{
    if (capital >= 'A' && capital <= 'Z') return static_cast<char>(capital - 'A' + 'a');
    for (int small = 0x80; small <= 0xFF; ++small)
        if (small != static_cast<unsigned char>(capital) && upper_dos(static_cast<char>(small)) == capital)
            return static_cast<char>(small);
    return capital;
}

bool has_small_letter(char ch) { return lower_dos(ch) != ch; }

// Every other spelling of canonical, one fstatat each: the lowest that
// exists, or nullopt.
std::optional<std::string> ask_spellings(int folder, const std::string& canonical, struct stat& st)
{
    std::vector<std::size_t> letters;
    for (std::size_t i = 0; i < canonical.size(); ++i) {
        if (has_small_letter(canonical[i])) letters.push_back(i);
    }
    std::optional<std::string> best;
    struct stat found {};
    std::string spelling = canonical;
    for (std::size_t mask = 1; mask < (std::size_t{1} << letters.size()); ++mask) {
        for (std::size_t bit = 0; bit < letters.size(); ++bit) {
            const char upper = canonical[letters[bit]];
            spelling[letters[bit]] = (mask >> bit) & 1 ? lower_dos(upper) : upper;
        }
        const std::string host = host_spelling(spelling);
        if (best && host >= *best) continue;
        if (fstatat(folder, host.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) continue;
        best = host;
        st = found;
    }
    return best;
}

std::size_t letter_count(const std::string& name)
{
    return static_cast<std::size_t>(std::count_if(name.begin(), name.end(), has_small_letter));
}

} // namespace

const std::vector<FolderNames::Entry>* FolderNames::listing(int folder, const struct stat& folder_st,
                                                             std::vector<Entry>& fresh)
{
    const auto device = static_cast<std::uint64_t>(folder_st.st_dev);
    const auto node = static_cast<std::uint64_t>(folder_st.st_ino);
    const auto kept = std::find_if(cache_.begin(), cache_.end(),
                                   [&](const Listing& l) { return l.device == device && l.node == node; });
    if (kept != cache_.end()) {
        if (same_time(kept->modified, folder_st.st_mtim) && same_time(kept->changed, folder_st.st_ctim)) {
            kept->last_used = ++uses_;
            return &kept->entries;
        }
        cache_.erase(kept);
    }
    // The times taken before the reading: a change during it moves them on.
    ++folder_reads_;
    if (!read_whole_folder(folder, fresh, keep_access_times_)) return nullptr;
    if (!times_settled(folder, folder_st) || fresh.size() > CACHED_NAMES) return &fresh;
    auto names_kept = [&] {
        std::size_t count = 0;
        for (const Listing& l : cache_) count += l.entries.size();
        return count;
    };
    while (!cache_.empty() && (cache_.size() == CACHED_FOLDERS || names_kept() + fresh.size() > CACHED_NAMES)) {
        cache_.erase(std::min_element(cache_.begin(), cache_.end(),
                                      [](const Listing& a, const Listing& b) { return a.last_used < b.last_used; }));
    }
    cache_.push_back({device, node, folder_st.st_mtim, folder_st.st_ctim, ++uses_, std::move(fresh)});
    return &cache_.back().entries;
}

std::optional<std::string> FolderNames::find(int folder, const std::string& canonical, struct stat& st)
{
    const std::string exact = host_spelling(canonical);
    if (fstatat(folder, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
    // As an earlier version stored it: the code page's bytes themselves.
    if (exact != canonical && fstatat(folder, canonical.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return canonical;
    if (errno != ENOENT) return std::nullopt;
    struct stat folder_st {};
    if (fstat(folder, &folder_st) != 0) return std::nullopt;

    const std::lock_guard<std::mutex> lock(mutex_);
    const bool cached = std::any_of(cache_.begin(), cache_.end(), [&](const Listing& l) {
        return l.device == static_cast<std::uint64_t>(folder_st.st_dev) &&
               l.node == static_cast<std::uint64_t>(folder_st.st_ino) && same_time(l.modified, folder_st.st_mtim) &&
               same_time(l.changed, folder_st.st_ctim);
    });
    const std::size_t letters = letter_count(canonical);
    if (!cached && letters < MOST_LETTERS &&
        static_cast<long long>(std::size_t{1} << letters) <= folder_st.st_size / SIZE_PER_SPELLING) {
        return ask_spellings(folder, canonical, st);
    }

    std::vector<Entry> fresh;
    const std::vector<Entry>* names = listing(folder, folder_st, fresh);
    // Searchable but not listable (or the reading failed): a failed reading
    // proves nothing absent, so the spellings are asked one by one instead.
    if (!names) return letters < MOST_LETTERS ? ask_spellings(folder, canonical, st) : std::nullopt;
    const auto first = std::lower_bound(names->begin(), names->end(), canonical,
                                        [](const Entry& e, const std::string& name) { return e.upper < name; });
    if (first == names->end() || first->upper != canonical) return std::nullopt;
    std::string best = first->host;
    if (fstatat(folder, best.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return best;
}

bool FolderNames::entries(int folder, std::vector<Entry>& out)
{
    struct stat folder_st {};
    if (fstat(folder, &folder_st) != 0) return false;
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Entry> fresh;
    const std::vector<Entry>* names = listing(folder, folder_st, fresh);
    if (!names) return false;
    if (names == &fresh) out = std::move(fresh);
    else out = *names;
    return true;
}

} // namespace dos
