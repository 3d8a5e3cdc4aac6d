#include "command/matches.hpp"

namespace command {

std::string join_dos(std::string_view dir, std::string_view name)
{
    std::string out(dir);
    if (!out.empty() && out.back() != '\\' && out.back() != ':') out += '\\';
    return out + std::string(name);
}

std::string_view drive_message(dos::DosError error)
{
    return error == dos::DosError::invalid_drive ? dos::message(error) : "";
}

namespace {

void add_matching(Expansion& result, const dos::DosPath& dir, std::string_view pattern)
{
    std::vector<dos::FileInfo> entries;
    if (result.drive->list(dir, pattern, entries) != dos::DosError::none) return;
    for (const dos::FileInfo& entry : entries) {
        if (!entry.directory) result.files.push_back({entry.name, dir.child(entry.name)});
    }
}

} // namespace

Expansion expand_files(std::string_view argument, bool directories_expand)
{
    Expansion result;
    const std::size_t cut = argument.find_last_of("\\:");
    const std::string_view last = cut == std::string_view::npos ? argument : argument.substr(cut + 1);
    const bool wildcards = dos::has_wildcards(last);
    dos::Located where;
    result.error = dos::locate(argument, where, wildcards);
    if (result.error != dos::DosError::none) return result;
    result.drive = where.drive;
    if (wildcards) {
        result.pattern = true;
        add_matching(result, where.path.parent(), where.path.name());
        return result;
    }
    // A device is no file to read here.
    if (!where.path.is_root() && dos::is_device_name(where.path.name())) return result;
    dos::FileInfo info;
    if (result.drive->stat(where.path, info) != dos::DosError::none) return result;
    if (info.directory) {
        if (directories_expand) {
            result.pattern = true;
            add_matching(result, where.path, "*.*");
        }
        return result;
    }
    result.files.push_back({info.name, where.path});
    return result;
}

} // namespace command
