// Whether a typed destination or backup name may be used: the form of the
// drive prefix, no doubled backslash, a drive that DOS reports, and none of
// the characters the interpreter would take for redirection or a pipe.
#include "dos/names/ascii.hpp"
#include "install/install.hpp"

#include "dos/services/dos.hpp"

namespace {

// The first drive number, counted from C (3), that DOS says does not exist;
// 26 when every drive from C to Y answers. Asked afresh on every call, since
// a drive may be mounted between two attempts.
int16_t drive_limit()
{
    for (uint8_t drive = 3; drive <= 25; ++drive) {
        const uint8_t al = static_cast<uint8_t>(dos_disk_free(drive) & 0x00FF);
        if (al == 0xFE || al == 0xFF) return drive;
    }
    return 26;
}

bool is_ascii_letter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

} // namespace

int16_t path_is_valid(const char* path)
{
    int16_t valid = 1;

    for (const char* p = path; *p != '\0'; ++p) {
        if (p[0] == '\\' && p[1] == '\\') valid = 0;
    }

    // The length test stops at the first NUL, so a short path is never read past its end.
    const bool three = path[0] != '\0' && path[1] != '\0' && path[2] != '\0';
    if (!three || !is_ascii_letter(path[0]) || path[1] != ':' || path[2] != '\\') valid = 0;

    // The probe runs on every call, whatever the rules above found.
    const int16_t limit = drive_limit();
    const char letter = dos::upper_ascii(path[0]);
    const int16_t drive = static_cast<int16_t>(static_cast<uint8_t>(letter) - 0x40);
    if (drive + 1 > limit) valid = 0;

    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '<' || *p == '>' || *p == '|') valid = 0;
    }
    return valid;
}
