#include "dos/image/tree_check.hpp"

#include <unordered_map>
#include <vector>

namespace dos {
namespace {

struct Walk {
    const FatVolume& volume;
    std::unordered_map<uint32_t, std::string> owner; // cluster -> the DOS path whose chain holds it
    std::optional<std::string> damage;

    static std::string joined(const std::string& folder, const std::string& name)
    {
        return folder.empty() ? name : folder + "\\" + name;
    }

    // Claims the chain's clusters for path; false (and damage said) on a
    // cluster some other chain holds already.
    bool claim(const std::vector<uint32_t>& clusters, const std::string& path, bool folder)
    {
        for (uint32_t cluster : clusters) {
            const auto [at, fresh] = owner.emplace(cluster, path);
            if (fresh) continue;
            if (folder && at->second != path)
                damage = "the folder " + path + " leads back to " + (at->second.empty() ? "the root" : at->second) +
                         " (cluster " + std::to_string(cluster) + "): the disk's folders loop";
            else
                damage = path + " and " + (at->second.empty() ? "the root" : at->second) + " share cluster " +
                         std::to_string(cluster) + ": the disk is cross-linked";
            return false;
        }
        return true;
    }

    // One folder's entries; the folders in it go on the list to be walked.
    void folder(uint32_t first_cluster, const std::string& path, std::vector<std::pair<uint32_t, std::string>>& below)
    {
        std::string message;
        const std::optional<std::vector<FatEntry>> entries = volume.directory(first_cluster, message);
        if (!entries) {
            damage = "the folder " + (path.empty() ? std::string("root") : path) + " cannot be read: " + message;
            return;
        }
        for (const FatEntry& entry : *entries) {
            const std::string name = joined(path, entry.name);
            if (entry.first_cluster == 0) {
                if (entry.is_directory()) {
                    damage = "the folder " + name + " leads back to the root: the disk's folders loop";
                    return;
                }
                continue; // an empty file holds no cluster
            }
            const std::vector<uint32_t> clusters = volume.chain(entry.first_cluster);
            if (clusters.empty()) {
                if (!entry.is_directory()) continue; // a damaged file: reading it says so
                damage = "the folder " + name + " has a broken cluster chain";
                return;
            }
            if (!claim(clusters, name, entry.is_directory())) return;
            if (entry.is_directory()) below.emplace_back(entry.first_cluster, name);
        }
    }
};

} // namespace

std::optional<std::string> tree_damage(const FatVolume& volume)
{
    Walk walk{volume, {}, {}};
    if (volume.fat_bits() == 32) {
        // The root's own chain is a folder's like any other.
        walk.claim(volume.chain(volume.root_cluster()), "", true);
    }
    // A list rather than recursion: a crafted disk may nest folders deeper than a stack.
    std::vector<std::pair<uint32_t, std::string>> to_walk{{0, ""}};
    while (!to_walk.empty() && !walk.damage) {
        const auto [cluster, path] = to_walk.back();
        to_walk.pop_back();
        walk.folder(cluster, path, to_walk);
    }
    return walk.damage;
}

} // namespace dos
