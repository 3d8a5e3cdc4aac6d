// DOS text streams over the files of a drive: CR LF on the disk, LF in the
// program, Ctrl-Z as the end of a text file. Every stream open is registered
// so that the standard exit can flush and close what the program left open.
#include "dos/services/dos.hpp"
#include "dos/drive/drive_table.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace {
// The fuzz build reads and writes in blocks of a few bytes, of two sizes, so
// that every input crosses many of their edges.
#ifdef QB734_SMALL_BLOCKS
constexpr std::size_t IN_BLOCK = 13;
constexpr std::size_t OUT_BLOCK = 11;
#else
constexpr std::size_t IN_BLOCK = 65536;
constexpr std::size_t OUT_BLOCK = 65536;
#endif
} // namespace

struct DosFile {
    std::unique_ptr<dos::File> file;
    bool readable = false;
    bool writable = false;
    bool binary = false; // "rb": bytes as they are, no CR LF or Ctrl-Z handling
    bool at_end = false; // the program met the end
    bool failed = false;
    // Reads come from the drive a block at a time, writes go out a block at a time.
    std::array<unsigned char, IN_BLOCK> in{};
    std::size_t in_pos = 0;
    std::size_t in_size = 0;
    bool in_exhausted = false; // the drive's file has no more bytes
    std::vector<unsigned char> out;
    std::uint64_t handed_out = 0; // bytes given to the drive's file, before out
};

namespace {

constexpr int CTRL_Z = 0x1A;

std::vector<std::unique_ptr<DosFile>>& open_streams()
{
    static std::vector<std::unique_ptr<DosFile>> streams;
    return streams;
}

// The drive's open mode for a DOS mode: "w" files are created afresh, never
// written through whatever stood at the name.
bool parse_mode(std::string_view mode, DosFile& file, dos::OpenMode& open_mode)
{
    if (mode == "rb" || mode == "r" || mode == "rt") {
        file.readable = true;
        file.binary = mode == "rb";
        open_mode = dos::OpenMode::read;
        return true;
    }
    if (mode == "w" || mode == "wt" || mode == "w+t" || mode == "w+") {
        file.writable = true;
        file.readable = mode == "w+t" || mode == "w+";
        open_mode = dos::OpenMode::create;
        return true;
    }
    return false;
}

bool flush_out(DosFile* file)
{
    if (file->out.empty()) return !file->failed;
    if (file->file->write(file->out.data(), file->out.size())) file->handed_out += file->out.size();
    else file->failed = true;
    file->out.clear();
    return !file->failed;
}

// Bytes waiting in the input block, read from the drive when it is empty:
// false at the drive file's end (or an error).
bool fill_in(DosFile* file)
{
    if (file->in_pos < file->in_size) return true;
    if (file->in_exhausted) return false;
    const long got = file->file->read(file->in.data(), file->in.size());
    if (got <= 0) {
        if (got < 0) file->failed = true;
        file->in_exhausted = true;
        return false;
    }
    file->in_pos = 0;
    file->in_size = static_cast<std::size_t>(got);
    return true;
}

// The next byte from the drive, or -1 at its end (or an error).
int next_byte(DosFile* file)
{
    if (!fill_in(file)) return -1;
    return file->in[file->in_pos++];
}

int peek_byte(DosFile* file)
{
    const int ch = next_byte(file);
    if (ch >= 0) --file->in_pos;
    return ch;
}

int put_byte(int ch, DosFile* file)
{
    file->out.push_back(static_cast<unsigned char>(ch));
    if (file->out.size() >= OUT_BLOCK && !flush_out(file)) return -1;
    return ch;
}

} // namespace

DosFile* dos_fopen(const char* path, const char* mode)
{
    if (!path || !mode) return nullptr;
    auto file = std::make_unique<DosFile>();
    dos::OpenMode open_mode = dos::OpenMode::read;
    if (!parse_mode(mode, *file, open_mode)) return nullptr;
    if (dos::open_file(path, open_mode, file->file) != dos::DosError::none) return nullptr;
    open_streams().push_back(std::move(file));
    return open_streams().back().get();
}

int dos_fgetc(DosFile* file)
{
    if (!file || !file->readable || file->at_end) return -1;
    if (!flush_out(file)) return -1;
    int ch = next_byte(file);
    if (!file->binary) {
        if (ch == '\r' && peek_byte(file) == '\n') ch = next_byte(file);
        if (ch == CTRL_Z) ch = -1;
    }
    if (ch < 0) file->at_end = true;
    return ch;
}

int dos_feof(DosFile* file) { return file && file->at_end ? 1 : 0; }

int dos_ferror(DosFile* file) { return file && file->failed ? 1 : 0; }

int dos_fputc(int ch, DosFile* file)
{
    if (!file || !file->writable || file->failed) return -1;
    const int byte = ch & 0xFF;
    if (byte == '\n' && put_byte('\r', file) < 0) return -1;
    return put_byte(byte, file);
}

std::size_t dos_fread(void* data, std::size_t count, DosFile* file)
{
    if (!file || !file->readable || file->at_end) return 0;
    if (!flush_out(file)) return 0;
    auto* into = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    while (done < count) {
        if (!fill_in(file)) {
            file->at_end = true;
            break;
        }
        const unsigned char* from = file->in.data() + file->in_pos;
        const std::size_t room = std::min(file->in_size - file->in_pos, count - done);
        if (file->binary) {
            std::memcpy(into + done, from, room);
            file->in_pos += room;
            done += room;
            continue;
        }
        // The bytes up to the next CR or Ctrl-Z go as they are.
        std::size_t plain = 0;
        while (plain < room && from[plain] != '\r' && from[plain] != CTRL_Z) ++plain;
        std::memcpy(into + done, from, plain);
        file->in_pos += plain;
        done += plain;
        if (plain == room) continue;
        if (from[plain] == CTRL_Z) {
            file->at_end = true;
            break;
        }
        // A CR: with an LF behind it (perhaps in the next block) it is that LF.
        ++file->in_pos;
        const bool line_feed = peek_byte(file) == '\n';
        if (line_feed) ++file->in_pos;
        into[done++] = line_feed ? '\n' : '\r';
    }
    return done;
}

std::size_t dos_fwrite(const void* data, std::size_t count, DosFile* file)
{
    if (!file || !file->writable || file->failed) return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < count) {
        // A run up to the next LF goes as it is, the LF as CR LF.
        const void* lf = std::memchr(bytes + done, '\n', count - done);
        const std::size_t run = lf ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - bytes) - done
                                   : count - done;
        std::size_t taken = 0;
        while (taken < run) {
            const std::size_t part = std::min(run - taken, OUT_BLOCK);
            file->out.insert(file->out.end(), bytes + done + taken, bytes + done + taken + part);
            if (file->out.size() >= OUT_BLOCK && !flush_out(file)) return done + taken;
            taken += part;
        }
        done += run;
        if (!lf) break;
        if (put_byte('\r', file) < 0 || put_byte('\n', file) < 0) return done;
        ++done;
    }
    return done;
}

long long dos_ftell(DosFile* file)
{
    if (!file || !file->writable) return -1;
    return static_cast<long long>(file->handed_out + file->out.size());
}

int dos_ftruncate(DosFile* file, long long size)
{
    if (!file || !file->writable || file->failed || size < 0 || size > dos_ftell(file)) return -1;
    const auto length = static_cast<std::uint64_t>(size);
    // Still in the output block: it is only forgotten.
    if (length >= file->handed_out) {
        file->out.resize(static_cast<std::size_t>(length - file->handed_out));
        return 0;
    }
    file->out.clear();
    if (!file->file->truncate(length)) {
        file->failed = true;
        return -1;
    }
    file->handed_out = length;
    return 0;
}

int dos_fputs(const char* text, DosFile* file)
{
    if (!text) return -1;
    const std::string_view view = text;
    return dos_fwrite(view.data(), view.size(), file) == view.size() ? 0 : -1;
}

int dos_fflush(DosFile* file)
{
    if (!file) return -1;
    return flush_out(file) ? 0 : -1;
}

int dos_fclose(DosFile* file)
{
    auto& streams = open_streams();
    const auto it = std::find_if(streams.begin(), streams.end(), [file](const auto& s) { return s.get() == file; });
    if (it == streams.end()) return -1;
    // A write that failed earlier, or the last one failing now, both count.
    const bool flushed = flush_out(file);
    const bool closed = file->file->commit() == dos::DosError::none;
    const bool write_failed = file->writable && !flushed;
    streams.erase(it);
    return closed && !write_failed ? 0 : -1;
}

void dos_close_all_streams()
{
    while (!open_streams().empty()) dos_fclose(open_streams().back().get());
}
