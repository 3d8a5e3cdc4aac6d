// DOS text streams over host files: CR LF on the disk, LF in the program,
// Ctrl-Z as the end of a text file. Every stream open is registered so that
// the standard exit can flush and close what the program left open.
#include "dos/dos.hpp"
#include "dos/host.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <vector>

struct DosFile {
    std::FILE* host = nullptr;
    bool readable = false;
    bool writable = false;
    bool binary = false; // "rb": bytes as they are, no CR LF or Ctrl-Z handling
    bool at_end = false;
    bool failed = false;
};

namespace {

constexpr int CTRL_Z = 0x1A;

std::vector<std::unique_ptr<DosFile>>& open_streams()
{
    static std::vector<std::unique_ptr<DosFile>> streams;
    return streams;
}

// The host mode for a DOS text mode; binary on the host, the translation is ours.
const char* host_mode(std::string_view mode, bool& readable, bool& writable, bool& binary)
{
    if (mode == "rb") {
        readable = binary = true;
        return "rbe";
    }
    if (mode == "r" || mode == "rt") {
        readable = true;
        return "rbe";
    }
    if (mode == "w" || mode == "wt") {
        writable = true;
        return "wbe";
    }
    if (mode == "w+t" || mode == "w+") {
        readable = writable = true;
        return "w+be";
    }
    return nullptr;
}

int put_byte(int ch, DosFile* file)
{
    if (std::fputc(ch, file->host) == EOF) {
        file->failed = true;
        return -1;
    }
    return ch;
}

} // namespace

DosFile* dos_fopen(const char* path, const char* mode)
{
    if (!path || !mode) return nullptr;
    auto file = std::make_unique<DosFile>();
    const char* host = host_mode(mode, file->readable, file->writable, file->binary);
    const std::optional<std::string> name = dos::host_path(path);
    if (!host || !name) return nullptr;
    file->host = std::fopen(name->c_str(), host);
    if (!file->host) return nullptr;
    struct stat st {};
    if (fstat(fileno(file->host), &st) != 0 || S_ISDIR(st.st_mode)) { // DOS opens no directory
        std::fclose(file->host);
        return nullptr;
    }
    open_streams().push_back(std::move(file));
    return open_streams().back().get();
}

int dos_fgetc(DosFile* file)
{
    if (!file || !file->readable || file->at_end) return -1;
    int ch = std::fgetc(file->host);
    if (file->binary) {
        if (ch == EOF) {
            if (std::ferror(file->host)) file->failed = true;
            file->at_end = true;
            return -1;
        }
        return ch;
    }
    if (ch == '\r') {
        const int next = std::fgetc(file->host);
        if (next == '\n') {
            ch = '\n';
        } else if (next != EOF) {
            std::ungetc(next, file->host);
        }
    }
    if (ch == EOF || ch == CTRL_Z) {
        if (std::ferror(file->host)) file->failed = true;
        file->at_end = true;
        return -1;
    }
    return ch;
}

int dos_feof(DosFile* file) { return file && file->at_end ? 1 : 0; }

int dos_ferror(DosFile* file) { return file && (file->failed || std::ferror(file->host)) ? 1 : 0; }

int dos_fputc(int ch, DosFile* file)
{
    if (!file || !file->writable) return -1;
    const int byte = ch & 0xFF;
    if (byte == '\n' && put_byte('\r', file) < 0) return -1;
    return put_byte(byte, file);
}

std::size_t dos_fwrite(const void* data, std::size_t count, DosFile* file)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < count; ++i) {
        if (dos_fputc(bytes[i], file) < 0) return i;
    }
    return count;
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
    if (std::fflush(file->host) != 0) file->failed = true;
    return file->failed ? -1 : 0;
}

int dos_fclose(DosFile* file)
{
    auto& streams = open_streams();
    const auto it = std::find_if(streams.begin(), streams.end(), [file](const auto& s) { return s.get() == file; });
    if (it == streams.end()) return -1;
    // A write that failed earlier, or the last one failing now, both count.
    const bool closed = std::fclose(file->host) == 0;
    const bool write_failed = file->writable && file->failed;
    streams.erase(it);
    return closed && !write_failed ? 0 : -1;
}

void dos_close_all_streams()
{
    while (!open_streams().empty()) dos_fclose(open_streams().back().get());
}
