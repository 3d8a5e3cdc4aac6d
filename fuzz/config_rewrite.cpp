// The kept-lines copy of the CONFIG.SYS rewrite, on any old CONFIG.SYS,
// against the tests' own model of what it must keep.
#include "dos/services/dos.hpp"
#include "dos/drive/host.hpp"
#include "fuzz/support.hpp"
#include "install/install.hpp"
#include "tests/support/config_sys_model.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// The host folder mounted as C:, set once at start-up and shared by every input, so each run has
// to overwrite or remove what the one before left.
fuzz::fs::path drive_c;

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
    // Truncates first, so nothing of a longer earlier input stays behind the new bytes; an empty
    // input gives an empty file.
    fuzz::write_file(drive_c / "CONFIG.SYS", old_disk);

    DosFile* old_file = dos_fopen("c:\\config.sys", "r");
    DosFile* temporary = dos_fopen("c:\\qb4rvx.8@z", "w+t");
    // finding() aborts, so both pointers are non-null from here on.
    if (!old_file || !temporary) fuzz::finding("the old or the temporary file did not open", old_disk);
    const bool copied = copy_lines_without_driver(old_file, temporary);
    // Both are closed before any result is judged and before the host reads the copy, as buffered
    // bytes may reach the disk only at the close.
    const bool old_closed = dos_fclose(old_file) == 0;
    const bool temporary_closed = dos_fclose(temporary) == 0;
    if (!copied) fuzz::finding("the copy reported a failed read or write", old_disk);
    if (!old_closed || !temporary_closed) fuzz::finding("a file did not close", old_disk);

    // Created under its upper-case DOS name on drive C:.
    const fuzz::fs::path written_path = drive_c / "QB4RVX.8@Z";
    const std::string written = fuzz::read_file(written_path);
    unlink(written_path.c_str());
    const std::string expected = test_support::kept_lines_on_disk(old_disk);
    if (written != expected) {
        // quoted() makes line-end differences visible: a CR LF pair prints as \x0D\x0A.
        fuzz::finding("the kept lines differ from the model", old_disk,
                      "written:  " + fuzz::quoted(written) + "\n  expected: " + fuzz::quoted(expected));
    }
    return 0;
}
