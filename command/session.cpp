#include "command/session.hpp"

#include "dos/drive/drive_table.hpp"
#include "dos/drive/host.hpp"
#include "dos/names/ascii.hpp"

#include <array>
#include <vector>

namespace command::session {
namespace {

using Components = std::vector<std::string>;

struct State {
    char current = 0; // 0 until the first use, which starts the session
    // Whether the starting folder answers to its letter when it is typed:
    // at the prompt it does; in a "/c" line "A:" stays no drive, as it was
    // before the interpreter knew a current drive.
    bool letter_typed = true;
};

State& state()
{
    static State s;
    if (s.current == 0) s.current = starting_letter();
    return s;
}

bool is_letter(char ch) { return ch >= 'A' && ch <= 'Z'; }

// The current directory of a drive is kept in its record of the drive table,
// the starting folder's in the utility disk's; a letter that names no drive
// has none (nullptr).
Components* directory_of(char letter)
{
    dos::DriveRecord* record = dos::drive_record(letter == starting_letter() ? 0 : letter);
    return record ? &record->current_directory : nullptr;
}

const Components& directory(char letter)
{
    static const Components root;
    const Components* components = directory_of(letter);
    return components ? *components : root;
}

std::string joined(const Components& components)
{
    std::string out;
    for (const std::string& name : components) out += (out.empty() ? "" : "\\") + name;
    return out;
}

// A path split into its drive and the rest behind it.
struct Parts {
    char letter;          // upper case; the default letter when none was typed
    bool typed_drive;
    bool rooted;          // the rest starts at the root
    std::string_view rest;
};

Parts parts_of(std::string_view path, char default_letter)
{
    Parts parts{default_letter, false, false, path};
    if (path.size() >= 2 && path[1] == ':') {
        parts.letter = dos::upper_ascii(path[0]);
        parts.typed_drive = true;
        parts.rest = path.substr(2);
    }
    parts.rooted = !parts.rest.empty() && parts.rest.front() == '\\';
    return parts;
}

std::vector<std::string_view> names_in(std::string_view rest)
{
    std::vector<std::string_view> names;
    while (!rest.empty()) {
        const std::size_t cut = rest.find('\\');
        if (cut != 0) names.push_back(rest.substr(0, cut));
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    }
    return names;
}

// A directory as the drive layer takes it: drive-less on the starting folder.
std::string layer_form(char letter, const Components& components)
{
    if (letter == starting_letter()) return components.empty() ? "." : joined(components);
    return std::string(1, letter) + ":\\" + joined(components);
}

// A folder on its drive, as the drive layer finds it; the error otherwise.
dos::DosError folder_error(std::string_view dos_path)
{
    dos::Located where;
    if (const dos::DosError error = dos::locate(dos_path, where); error != dos::DosError::none) return error;
    dos::FileInfo info;
    if (const dos::DosError error = where.drive->stat(where.path, info); error != dos::DosError::none) return error;
    return info.directory ? dos::DosError::none : dos::DosError::path_not_found;
}

} // namespace

void start(bool letter_names_starting_folder)
{
    state() = State{};
    state().current = starting_letter();
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (Components* components = directory_of(letter)) components->clear();
    state().letter_typed = letter_names_starting_folder;
}

char current_drive() { return state().current; }

char starting_letter()
{
    for (char letter = 'A'; letter < 'Z'; ++letter) {
        if (!dos::drive_directory(letter)) return letter;
    }
    return 'Z';
}

std::string current_directory(char letter)
{
    letter = dos::upper_ascii(letter);
    return std::string(1, letter) + ":\\" + (is_letter(letter) ? joined(directory(letter)) : "");
}

std::string prompt() { return current_directory(current_drive()) + ">"; }

bool drive_exists(char letter)
{
    letter = dos::upper_ascii(letter);
    if (!is_letter(letter)) return false;
    return letter == starting_letter() || folder_error(std::string(1, letter) + ":\\") == dos::DosError::none;
}

namespace {

// A letter typed for the starting folder where it does not answer to it.
bool unnamed_start(char letter) { return dos::upper_ascii(letter) == starting_letter() && !state().letter_typed; }

} // namespace

bool change_drive(char letter)
{
    if (unnamed_start(letter) || !drive_exists(letter)) return false;
    state().current = dos::upper_ascii(letter);
    return true;
}

ChangeResult change_directory(std::string_view path)
{
    const Parts parts = parts_of(path, current_drive());
    if ((parts.typed_drive && unnamed_start(parts.letter)) || !drive_exists(parts.letter))
        return ChangeResult::invalid_drive;
    Components components = parts.rooted ? Components{} : directory(parts.letter);
    for (std::string_view name : names_in(parts.rest)) {
        if (name == ".") continue;
        if (name == "..") {
            if (components.empty()) return ChangeResult::invalid_directory;
            components.pop_back();
            continue;
        }
        std::optional<std::string> canonical = dos::canonical_name(name);
        if (!canonical) return ChangeResult::invalid_directory;
        components.push_back(std::move(*canonical));
    }
    if (const dos::DosError error = folder_error(layer_form(parts.letter, components)); error != dos::DosError::none)
        return error == dos::DosError::invalid_drive ? ChangeResult::invalid_drive : ChangeResult::invalid_directory;
    if (Components* current = directory_of(parts.letter)) *current = std::move(components);
    return ChangeResult::changed;
}

std::string handed_on(std::string_view path)
{
    const Parts parts = parts_of(path, current_drive());
    // Not a drive at all: the drive layer gives its own answer to it.
    if (!is_letter(parts.letter) || (parts.typed_drive && unnamed_start(parts.letter))) return std::string(path);
    const std::string prefix = parts.rooted ? "" : joined(directory(parts.letter));
    const std::string rest(parts.rest);
    if (parts.letter == starting_letter()) {
        if (!parts.typed_drive && prefix.empty()) return rest;
        if (prefix.empty()) return rest.empty() ? "." : rest;
        return prefix + (rest.empty() ? "" : "\\" + rest);
    }
    // Without a directory to put in front the typed path is absolute already.
    if (parts.typed_drive && prefix.empty()) return std::string(path);
    const std::string drive = std::string(1, parts.letter) + ":";
    if (parts.rooted) return drive + rest;
    return drive + "\\" + prefix + (prefix.empty() || rest.empty() ? "" : "\\") + rest;
}

namespace {

struct Absolute {
    char letter;
    Components components;
};

Absolute absolute_of(std::string_view handed_on_path)
{
    // A handed-on path starts at its drive's root; drive-less is the starting folder.
    const Parts parts = parts_of(handed_on_path, starting_letter());
    Absolute absolute{parts.letter, {}};
    for (std::string_view name : names_in(parts.rest)) {
        if (name == ".") continue;
        if (name == "..") {
            if (!absolute.components.empty()) absolute.components.pop_back();
            continue;
        }
        absolute.components.push_back(dos::canonical_name(name, true).value_or(std::string(name)));
    }
    return absolute;
}

std::string name_of(const Absolute& absolute)
{
    return std::string(1, absolute.letter) + ":\\" + joined(absolute.components);
}

} // namespace

std::string absolute_name(std::string_view handed_on_path) { return name_of(absolute_of(handed_on_path)); }

std::string directory_heading(std::string_view handed_on_path)
{
    Absolute absolute = absolute_of(handed_on_path);
    // A file or a pattern is listed from the directory that holds it.
    if (!absolute.components.empty() && folder_error(handed_on_path) != dos::DosError::none)
        absolute.components.pop_back();
    return name_of(absolute);
}

} // namespace command::session
