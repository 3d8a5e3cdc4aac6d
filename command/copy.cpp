// COPY: binary (or /A text) copies that replace the destination atomically.
#include "command/commands.hpp"
#include "command/console.hpp"
#include "command/matches.hpp"
#include "dos/names/ascii.hpp"
#include "dos/process/held_signals.hpp"

#include <cerrno>
#include <cstdio>
#include <optional>

namespace command {
namespace {

constexpr char CTRL_Z = 0x1A;
constexpr std::size_t COPY_CHUNK = std::size_t{1} << 30;

struct FileArg {
    std::string text;
    char mode = 0; // 'A', 'B', or 0 when no switch applies
};

struct Source {
    Match match;
    char mode = 0;
};

// The message DOS gives for a destination that could not be made or written.
std::string_view write_message(dos::DosError error)
{
    if (error == dos::DosError::disk_full) return "Insufficient disk space";
    if (error == dos::DosError::path_not_found) return "Path not found";
    return "File creation error";
}

// Appends one source to the open destination; text mode stops at Ctrl-Z.
bool append_source(dos::Drive& drive, dos::File& out, const Source& source, std::string_view& message)
{
    std::unique_ptr<dos::File> in;
    if (drive.open(source.match.path, dos::OpenMode::read, in) != dos::DosError::none) {
        message = "Read error";
        return false;
    }
    // A binary copy stays inside the host where both drives allow it. A
    // failed call moved nothing: reading and writing from there on either
    // copies the rest or meets the error again and tells which side it is.
    if (source.mode != 'A') {
        long copied;
        while ((copied = out.copy_from(*in, COPY_CHUNK)) > 0) {}
        if (copied == 0) return true;
    }
    char buffer[65536];
    for (;;) {
        long got = in->read(buffer, sizeof buffer);
        if (got < 0) {
            message = "Read error";
            return false;
        }
        if (got == 0) return true;
        bool end = false;
        if (source.mode == 'A') {
            for (long i = 0; i < got; ++i) {
                if (buffer[i] == CTRL_Z) {
                    got = i;
                    end = true;
                    break;
                }
            }
        }
        if (!out.write(buffer, static_cast<std::size_t>(got))) {
            message = write_message(dos::from_errno(errno));
            return false;
        }
        if (end) return true;
    }
}

// The destination of a copy: a DOS path on its drive, or a device.
struct Destination {
    std::string text; // as DOS would show it
    dos::Located where;
};

// What stands at dest now: nullopt when nothing does (or it cannot be told).
std::optional<dos::FileInfo> existing(const Destination& dest)
{
    dos::FileInfo info;
    if (dest.where.path.is_root() || dest.where.drive->stat(dest.where.path, info) != dos::DosError::none)
        return std::nullopt;
    return info;
}

// Writes the sources into a new file beside dest, flushed to the disk, then
// renamed over dest: a failure leaves the old dest whole. NUL takes it all.
// old: what existing(dest) found just before.
bool copy_to(dos::Drive& source_drive, const std::vector<Source>& sources, const Destination& dest,
             const std::optional<dos::FileInfo>& old, char dest_mode, std::string_view& message)
{
    // A read-only file is refused as DOS refuses it, and left as it is.
    if (old && old->read_only) {
        message = "Access denied";
        return false;
    }
    // A signal while the new file exists ends the interpreter only once it is renamed or removed.
    const dos::HeldSignals held;
    std::unique_ptr<dos::File> out;
    const bool device = !dest.where.path.is_root() && dos::is_device_name(dest.where.path.name());
    const dos::DosError opened = device ? dos::open_file(dest.text, dos::OpenMode::replace, out)
                                        : dest.where.drive->open(dest.where.path, dos::OpenMode::replace, out);
    if (opened != dos::DosError::none) {
        message = opened == dos::DosError::access_denied && device ? "Access denied" : write_message(opened);
        return false;
    }
    for (const Source& source : sources) {
        if (!append_source(source_drive, *out, source, message)) return false;
    }
    if (dest_mode == 'A' && !out->write(&CTRL_Z, 1)) {
        message = write_message(dos::from_errno(errno));
        return false;
    }
    if (const dos::DosError committed = out->commit(); committed != dos::DosError::none) {
        message = write_message(committed);
        return false;
    }
    return true;
}

bool same_file(dos::Drive& a, const dos::DosPath& a_path, dos::Drive& b, const dos::DosPath& b_path)
{
    dos::FileId a_id;
    dos::FileId b_id;
    return a.identity(a_path, a_id) == dos::DosError::none && b.identity(b_path, b_id) == dos::DosError::none &&
           a_id == b_id;
}

int finish(int copied, bool failed)
{
    char text[48];
    std::snprintf(text, sizeof text, "%9d file(s) copied", copied);
    say(text);
    return failed || copied == 0 ? 1 : 0;
}

} // namespace

int copy_command(const Line& line)
{
    // /A and /B apply to the file before them and to every file behind them.
    std::vector<FileArg> files;
    char current = 0;
    for (const Word& word : line.words) {
        if (!word.is_switch) {
            files.push_back({word.text, current});
            continue;
        }
        const std::string name = dos::upper_ascii(word.text);
        if (name == "/A" || name == "/B") {
            current = name[1];
            if (!files.empty()) files.back().mode = current;
        } else if (name != "/V" && name != "/Y" && name != "/-Y") {
            say("Invalid switch - " + name);
            return 1;
        }
    }
    if (files.empty()) {
        say("Required parameter missing");
        return 1;
    }
    if (files.size() > 2) {
        say("Too many parameters");
        return 1;
    }
    const FileArg source_arg = files[0];
    const FileArg dest_arg = files.size() == 2 ? files[1] : FileArg{".", 0};

    const Expansion sources = expand_files(source_arg.text, true);
    if (!drive_message(sources.error).empty()) {
        say(drive_message(sources.error));
        return 1;
    }
    if (sources.files.empty()) {
        say("File not found - " + dos::upper_ascii(source_arg.text));
        return finish(0, true);
    }

    Destination dest{dest_arg.text, {}};
    const dos::DosError dest_error = dos::locate(dest_arg.text, dest.where);
    if (dest_error == dos::DosError::invalid_drive) {
        say(dos::message(dest_error));
        return 1;
    }
    if (dest_error != dos::DosError::none) {
        say("Path not found");
        return finish(0, true);
    }
    const char dest_mode = dest_arg.mode;
    dos::Drive& source_drive = *sources.drive;
    dos::Drive& dest_drive = *dest.where.drive;

    dos::FileInfo dest_info;
    const bool dest_device = !dest.where.path.is_root() && dos::is_device_name(dest.where.path.name());
    const bool dest_is_dir = !dest_device && dest_drive.stat(dest.where.path, dest_info) == dos::DosError::none &&
                             dest_info.directory;
    if (!dest_is_dir) {
        // One destination file for every source: DOS joins them.
        std::vector<Source> parts;
        for (const Match& source : sources.files) {
            if (same_file(source_drive, source.path, dest_drive, dest.where.path)) {
                say("File cannot be copied onto itself");
                return finish(0, true);
            }
            parts.push_back({source, source_arg.mode});
        }
        if (sources.pattern) {
            for (const Match& source : sources.files) say(source.dos_name);
        }
        std::string_view message;
        if (!copy_to(source_drive, parts, dest, existing(dest), dest_mode, message)) {
            say(message);
            return finish(0, true);
        }
        return finish(1, false);
    }

    int copied = 0;
    bool failed = false;
    for (const Match& source : sources.files) {
        const Destination target{join_dos(dest_arg.text, source.dos_name),
                                 {dest.where.drive, dest.where.path.child(source.dos_name)}};
        if (sources.pattern) say(source.dos_name);
        std::string_view message;
        // A name that is not there is no file the source could be: each
        // lookup of it in a crowded folder is costly, so it is made once.
        const std::optional<dos::FileInfo> old = existing(target);
        if (old && same_file(source_drive, source.path, dest_drive, target.where.path)) {
            message = "File cannot be copied onto itself";
        } else if (copy_to(source_drive, {{source, source_arg.mode}}, target, old, dest_mode, message)) {
            ++copied;
            continue;
        }
        say(message);
        failed = true;
    }
    return finish(copied, failed);
}

} // namespace command
