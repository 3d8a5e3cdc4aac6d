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

// The drive letter of a path as stored ("C:\\X"), 0 for the utility disk (no letter).
char drive_of_path(const std::string& path) { return path.size() >= 2 && path[1] == ':' ? path[0] : 0; }

std::string list(const std::vector<std::string>& names)
{
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}

// A reason as whole sentences: with a closing full stop.
std::string sentence(std::string text)
{
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

// One line of the account; a driver copy may join the line of the copies
// just before it into the same folder.
struct Event {
    std::string text;
    bool change = false; // something done on a drive: counts toward "nothing was changed" and what an attempt left
    char drive = 0;      // a change: the drive letter it was made on, 0 for the utility disk
    std::string folder;  // a driver copy: its folder; empty for any other line
    std::vector<std::string> names;
    std::vector<std::string> replaced;
    std::vector<std::string> detail; // told beneath it: CONFIG.SYS's lines removed and added
};

std::string text_of(const Event& event)
{
    if (event.folder.empty()) return event.text;
    std::string out = (event.names.size() == 1 ? "file " : "files ") + list(event.names) + " copied into " + event.folder;
    if (!event.replaced.empty())
        out += " (" + list(event.replaced) + (event.replaced.size() == 1 ? " was" : " were") +
               " there before and replaced; the old bytes are not kept)";
    return out;
}

struct Account {
    std::vector<Event> events;
    std::set<char> drives{'C'}; // those named: C:, and any other a line names; 0 for the utility disk
    std::set<char> changed;     // those a change was made on
    std::vector<std::string> pending_lines; // CONFIG.SYS's -/+ lines, told with the rewrite
    int attempts = 0;
    const dos::JournalEntry* attempt = nullptr; // the installation whose lines these are
    std::size_t attempt_start = 0;              // its first event

    void note_drives(const std::vector<std::string>& args)
    {
        for (const std::string& arg : args)
            if (arg.size() >= 2 && arg[1] == ':' && arg[0] >= 'C' && arg[0] <= 'Y') drives.insert(arg[0]);
    }

    void add(std::string text, bool change, char drive = 0)
    {
        Event event;
        event.text = std::move(text);
        event.change = change;
        event.drive = drive;
        if (change) {
            drives.insert(drive);
            changed.insert(drive);
        }
        events.push_back(std::move(event));
    }

    void copied(const std::string& folder, const std::string& name, bool replaces)
    {
        if (events.empty() || events.back().folder != folder) {
            Event event;
            event.change = true;
            event.folder = folder;
            event.drive = drive_of_path(folder);
            drives.insert(event.drive);
            changed.insert(event.drive);
            events.push_back(std::move(event));
        }
        events.back().names.push_back(name);
        if (replaces) events.back().replaced.push_back(name);
    }

    void command_line(const dos::JournalEntry& entry)
    {
        const std::string& line = entry.text;
        const int status = entry.status;
        const std::vector<std::string> w = words(line);
        if (w.empty()) return;
        std::vector<std::string> args(w.begin() + 1, w.end());
        for (std::string& arg : args) arg = as_stored(arg);
        note_drives(args);
        const std::string& name = w[0];
        std::string what;
        char drive = 0; // where what the line makes lands
        bool rewrite = false;
        if (name == "COPY" && args.size() == 2) {
            const std::string& from = args[0];
            const std::string& to = args[1];
            if (from == "C:\\QB8@Z.M3Q" || own_scratch_file(to)) return; // the self-test's copy, a scratch file
            if (status == 0 && dos::is_device_name(name_part(to))) return; // onto NUL: nothing was kept
            if (from == "C:\\QB4RVX.8@Z" && to == "C:\\CONFIG.SYS") {
                what = "C:\\CONFIG.SYS rewritten";
                rewrite = true;
            } else if (from == "C:\\CONFIG.SYS") {
                what = "C:\\CONFIG.SYS backed up as " + to;
            } else if (status == 0 && entry.found_whole && !entry.unchecked && name_part(from) == name_part(to)) {
                copied(folder_part(to), name_part(to), entry.replaces);
                return;
            } else {
                what = from + " copied to " + to;
            }
            drive = drive_of_path(to);
        } else if ((name == "MKDIR" || name == "MD") && args.size() == 1) {
            what = "directory " + args[0] + " made";
            drive = drive_of_path(args[0]);
        } else if ((name == "DEL" || name == "ERASE") && args.size() == 1) {
            if (own_scratch_file(args[0])) return;
            what = args[0] + " deleted";
            drive = drive_of_path(args[0]);
        } else {
            return; // lines that only look
        }
        const std::string shown = line.substr(0, line.find_last_not_of(" \t") + 1);
        const std::string why = entry.why.empty() ? "" : ": " + entry.why;
        if (status == dos::JournalEntry::running) {
            // Only an end by a signal leaves a line running; what it did is not known.
            add("this step was under way when qb734 was ended: " + shown, false);
        } else if (status != 0) {
            add("this step failed: " + shown + " (status " + std::to_string(status) + why + ")", false);
        } else if (entry.unchecked) {
            add("this step could not be checked: " + shown + " (its result could not be read back)", false);
        } else if (!entry.found_whole) {
            // It exited 0, but what it made was checked and is not what was asked for.
            add("this step failed: " + shown + " (its result was not found whole" + why + ")", false);
        } else {
            add(what, true, drive);
            if (rewrite) events.back().detail = pending_lines;
        }
        if (rewrite) pending_lines.clear();
    }

    void start(const dos::JournalEntry& entry)
    {
        end();
        ++attempts;
        add("installation " + std::to_string(attempts) + ", into " + dos::upper_ascii(entry.text) + ":", false);
        attempt = &entry;
        attempt_start = events.size();
        pending_lines.clear();
    }

    // What the attempt changed, for its last line.
    std::string left() const
    {
        std::string out;
        for (std::size_t i = attempt_start; i < events.size(); ++i)
            if (events[i].change) out += (out.empty() ? "It left: " : "; ") + text_of(events[i]);
        return out.empty() ? "It changed nothing." : out + ".";
    }

    // The attempt's last line, once its lines are told.
    void end()
    {
        if (attempt == nullptr) return;
        const std::string name = "installation " + std::to_string(attempts);
        if (attempt->status == dos::JournalEntry::completed) add(name + " completed", false);
        else if (attempt->status == dos::JournalEntry::running) add(name + " was under way when qb734 was ended. " + left(), false);
        else if (attempt->status == dos::JournalEntry::declined) add(name + " not done: " + sentence(attempt->why) + " " + left(), false);
        else add(name + " stopped: " + sentence(attempt->why) + " " + left(), false);
        attempt = nullptr;
    }
};

} // namespace

std::string change_account(const std::vector<dos::JournalEntry>& journal, const DriveDescription& describe)
{
    Account account;
    for (const dos::JournalEntry& entry : journal) {
        if (entry.kind == dos::JournalEntry::Kind::command_line) {
            account.command_line(entry);
        } else if (entry.kind == dos::JournalEntry::Kind::installation) {
            account.start(entry);
        } else if (entry.kind == dos::JournalEntry::Kind::note) {
            account.add(entry.text, false);
        } else if (entry.kind == dos::JournalEntry::Kind::config_line) {
            account.pending_lines.push_back(entry.text);
        } else if (entry.kind == dos::JournalEntry::Kind::renamed) {
            const std::size_t cut = entry.text.find(' ');
            const std::string where = entry.host_path.empty() ? "" : " in " + entry.host_path;
            account.add(entry.text.substr(0, cut) + where + " renamed " + entry.text.substr(cut + 1), true, 0);
        } else if (entry.kind == dos::JournalEntry::Kind::program && entry.status == -1 && !entry.troubles.empty()) {
            const std::string what = entry.host_path.empty() ? entry.text : entry.host_path;
            account.add("the configuration module " + what + " was not started: " + entry.troubles.front(), false);
        } else if (entry.kind == dos::JournalEntry::Kind::program && !entry.troubles.empty()) {
            const std::string what = entry.host_path.empty() ? entry.text : entry.host_path;
            if (!entry.ran_in.empty())
                account.add("the configuration module " + what + " ran on " + entry.ran_in +
                                ": the files it wrote there are not followed, so they are not listed",
                            true);
            for (const std::string& file : entry.troubles)
                account.add("a file the configuration module " + what + " wrote was not put back: " + file, false);
        } else if (entry.kind == dos::JournalEntry::Kind::program && entry.status >= 0 && !entry.ran_in.empty()) {
            // Counted as a change: nothing here can tell that it made none.
            const std::string what = entry.host_path.empty() ? entry.text : entry.host_path;
            account.add("the configuration module " + what + " ran on " + entry.ran_in +
                            ": the files it wrote there are not followed, so they are not listed",
                        true);
        } else if (entry.status == -1) {
            const std::string what = entry.host_path.empty() ? entry.text : entry.host_path;
            account.add(entry.existed ? "the configuration module " + what +
                                            " could not be started: it is not a program of this host (a DOS executable?)"
                                      : "the configuration module " + what + " could not be started: it is missing" +
                                            (entry.why.empty() ? "" : "; " + entry.why),
                        false);
        }
    }
    account.end();

    std::string out;
    const auto name_of = [](char letter) { return letter ? "drive " + std::string(1, letter) + ":" : std::string("the utility disk"); };
    for (char letter : account.drives) {
        if (letter == 0) continue; // told after the drives
        const std::optional<std::string> what = describe(letter);
        out += "qb734: " + name_of(letter) + (what ? " is " + *what + "\n" : " was not mounted\n");
    }
    if (account.drives.count(0))
        if (const std::optional<std::string> what = describe(0)) out += "qb734: the utility disk is " + *what + "\n";
    for (const Event& event : account.events) {
        out += "qb734: " + text_of(event) + "\n";
        for (const std::string& line : event.detail) out += "qb734:   " + line + "\n";
    }
    // Last, once every step is told: which of the drives named above kept all it held.
    if (account.changed.empty()) {
        out += "qb734: nothing was changed\n";
    } else {
        for (char letter : account.drives)
            if (!account.changed.count(letter) && letter != 0) out += "qb734: nothing was changed on " + name_of(letter) + "\n";
    }
    return out;
}

} // namespace host
