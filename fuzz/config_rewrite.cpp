// The kept-lines copy of the CONFIG.SYS rewrite, on any old CONFIG.SYS, against
// a model of its own: the old file as a DOS text stream gives it (CR LF reads
// as LF, a lone CR as itself, Ctrl-Z ends the file), cut after each LF (the
// last line may have none), the lines mentioning qmm.sys in any case left out
// and the others written back as text (LF as CR LF), in order.
#include "dos/dos.hpp"
#include "dos/host.hpp"
#include "fuzz/support.hpp"
#include "install/install.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

fuzz::fs::path drive_c;

std::string as_read(std::string_view disk)
{
    std::string text;
    for (std::size_t i = 0; i < disk.size(); ++i) {
        if (disk[i] == '\x1A') break;
        if (disk[i] == '\r' && i + 1 < disk.size() && disk[i + 1] == '\n') {
            text += '\n';
            ++i;
        } else {
            text += disk[i];
        }
    }
    return text;
}

bool mentions_driver(std::string_view line)
{
    std::string folded(line);
    for (char& ch : folded) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return folded.find("qmm.sys") != std::string::npos;
}

std::string expected_on_disk(std::string_view old_disk)
{
    const std::string text = as_read(old_disk);
    std::string disk;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t feed = text.find('\n', start);
        const std::size_t end = feed == std::string::npos ? text.size() : feed + 1;
        const std::string_view line = std::string_view(text).substr(start, end - start);
        if (!mentions_driver(line)) {
            for (const char ch : line) disk += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        }
        start = end;
    }
    return disk;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    drive_c = fuzz::scratch_folder("qb734-fuzz-config");
    dos::reset_drives();
    dos::set_drive('C', drive_c.string());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view old_disk(reinterpret_cast<const char*>(data), size);
    fuzz::write_file(drive_c / "CONFIG.SYS", old_disk);

    DosFile* old_file = dos_fopen("c:\\config.sys", "r");
    DosFile* temporary = dos_fopen("c:\\qb4rvx.8@z", "w+t");
    if (!old_file || !temporary) fuzz::finding("the old or the temporary file did not open", old_disk);
    const bool copied = copy_lines_without_driver(old_file, temporary);
    const bool old_closed = dos_fclose(old_file) == 0;
    const bool temporary_closed = dos_fclose(temporary) == 0;
    if (!copied) fuzz::finding("the copy reported a failed read or write", old_disk);
    if (!old_closed || !temporary_closed) fuzz::finding("a file did not close", old_disk);

    const std::optional<std::string> written_path = dos::host_path("c:\\qb4rvx.8@z");
    if (!written_path) fuzz::finding("the temporary file has no host path", old_disk);
    const std::string written = fuzz::read_file(*written_path);
    unlink(written_path->c_str());
    const std::string expected = expected_on_disk(old_disk);
    if (written != expected) {
        fuzz::finding("the kept lines differ from the model", old_disk,
                      "written:  " + fuzz::quoted(written) + "\n  expected: " + fuzz::quoted(expected));
    }
    return 0;
}
