#include "host/change_account.hpp"

#include "dos/names/ascii.hpp"
#include "dos/names/dos_path.hpp"
#include "dos/names/names.hpp"
#include "command/line.hpp"

#include <algorithm>
#include <set>
#include <string_view>

namespace host {
namespace {

// The line's command word and parameters, upper case, split as the
// interpreter splits it: a "/" starts a switch, which names no file, so
// that "mkdir c:\\q/a" is told as the directory C:\\Q it made.
std::vector<std::string> words(std::string_view line)
{
    const command::Line split = command::split_line(line);
    std::vector<std::string> out;
    if (split.name.empty()) return out;
    out.push_back(split.name);
    for (const command::Word& word : split.words)
        if (!word.is_switch) out.push_back(dos::upper_ascii(word.text));
    return out;
}

// A path as DOS stores it: each name cut to 8.3 ("C:\\CONFIGURATION.SYS" is
// the file C:\\CONFIGUR.SYS). A name DOS would refuse is kept as typed.
std::string as_stored(const std::string& path)
{
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('\\', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const bool plain = !part.empty() && part != "." && part != ".." && part.back() != ':';
        const std::optional<std::string> stored = plain ? dos::canonical_name(part, true) : std::nullopt;
        out += stored ? *stored : part;
        if (end == std::string::npos) return out;
        out += '\\';
        start = end + 1;
    }
}

// The program's own scratch files: making and removing them changes nothing.
bool own_scratch_file(const std::string& path)
{
    return path == "C:\\QB4RVX.8@Z" || path == "C:\\QB8@Z.M3Q" || path == "C:\\QB8@Z.M5Q";
}

std::string folder_part(const std::string& path)
{
    const std::size_t cut = path.rfind('\\');
    if (cut == std::string::npos) return "";
    return cut == 2 && path[1] == ':' ? path.substr(0, 3) : path.substr(0, cut);
}

std::string name_part(const std::string& path)
{
    const std::size_t cut = path.find_last_of("\\:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string list(const std::vector<std::string>& names)
{
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}

struct Changes {
    std::vector<std::string> done;
    std::vector<std::string> failed;
    std::vector<std::string> under_way;
    std::set<char> drives{'C'};
    // Files copied into one folder, told in one line: folder and names, in order.
    std::vector<std::pair<std::string, std::vector<std::string>>> copies;

    void note_drives(const std::vector<std::string>& args)
    {
        for (const std::string& arg : args)
            if (arg.size() >= 2 && arg[1] == ':' && arg[0] >= 'C' && arg[0] <= 'Y') drives.insert(arg[0]);
    }

    void copied(const std::string& folder, const std::string& name)
    {
        if (copies.empty() || copies.back().first != folder) copies.push_back({folder, {}});
        copies.back().second.push_back(name);
    }

    void command_line(const std::string& line, int status, bool found_whole)
    {
        const std::vector<std::string> w = words(line);
        if (w.empty()) return;
        std::vector<std::string> args(w.begin() + 1, w.end());
        for (std::string& arg : args) arg = as_stored(arg);
        note_drives(args);
        const std::string& name = w[0];
        std::string what;
        if (name == "COPY" && args.size() == 2) {
            const std::string& from = args[0];
            const std::string& to = args[1];
            if (from == "C:\\QB8@Z.M3Q" || own_scratch_file(to)) return; // the self-test's copy, a scratch file
            if (status == 0 && dos::is_device_name(name_part(to))) return; // onto NUL: nothing was kept
            if (from == "C:\\QB4RVX.8@Z" && to == "C:\\CONFIG.SYS") {
                what = "C:\\CONFIG.SYS rewritten";
            } else if (from == "C:\\CONFIG.SYS") {
                what = "C:\\CONFIG.SYS backed up as " + to;
            } else if (status == 0 && found_whole && name_part(from) == name_part(to)) {
                copied(folder_part(to), name_part(to));
                return;
            } else {
                what = from + " copied to " + to;
            }
        } else if ((name == "MKDIR" || name == "MD") && args.size() == 1) {
            what = "directory " + args[0] + " made";
        } else if ((name == "DEL" || name == "ERASE") && args.size() == 1) {
            if (own_scratch_file(args[0])) return;
            what = args[0] + " deleted";
        } else {
            return; // lines that only look
        }
        const std::size_t end = line.find_last_not_of(" \t");
        if (status == dos::JournalEntry::running) {
            // Only an end by a signal leaves a line running; what it did is not known.
            under_way.push_back(line.substr(0, end + 1));
        } else if (status != 0) {
            failed.push_back(line.substr(0, end + 1) + " (status " + std::to_string(status) + ")");
        } else if (!found_whole) {
            // It exited 0, but what it made was checked and is not what was asked for.
            failed.push_back(line.substr(0, end + 1) + " (its result was not found whole)");
        } else {
            done.push_back(what);
        }
    }
};

} // namespace

std::string change_account(const std::vector<dos::JournalEntry>& journal, const DriveDescription& describe)
{
    Changes changes;
    std::vector<std::string> programs;
    for (const dos::JournalEntry& entry : journal) {
        if (entry.kind == dos::JournalEntry::Kind::command_line) {
            changes.command_line(entry.text, entry.status, entry.found_whole);
        } else if (entry.kind == dos::JournalEntry::Kind::renamed) {
            const std::size_t cut = entry.text.find(' ');
            const std::string where = entry.host_path.empty() ? "" : " in " + entry.host_path;
            changes.done.push_back(entry.text.substr(0, cut) + where + " renamed " + entry.text.substr(cut + 1));
        } else if (entry.status == -1) {
            const std::string what = entry.host_path.empty() ? entry.text : entry.host_path;
            programs.push_back(entry.existed
                                   ? "the configuration module " + what +
                                         " could not be started: it is not a program of this host (a DOS executable?)"
                                   : "the configuration module " + what + " could not be started: it is missing");
        }
    }
    for (auto& [folder, names] : changes.copies) {
        changes.done.push_back((names.size() == 1 ? "file " : "files ") + list(names) + " copied into " + folder);
    }

    std::string out;
    for (char letter : changes.drives) {
        const std::optional<std::string> what = describe(letter);
        out += "qb734: drive ";
        out += letter;
        out += what ? ": is " + *what + "\n" : ": was not mounted\n";
    }
    if (changes.done.empty()) out += "qb734: nothing was changed\n";
    for (const std::string& line : changes.done) out += "qb734: " + line + "\n";
    for (const std::string& line : changes.failed) out += "qb734: this step failed: " + line + "\n";
    for (const std::string& line : changes.under_way) out += "qb734: this step was under way when qb734 was ended: " + line + "\n";
    for (const std::string& line : programs) out += "qb734: " + line + "\n";
    return out;
}

} // namespace host
