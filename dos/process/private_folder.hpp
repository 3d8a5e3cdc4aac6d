// The program's private host folders outside the drives (mtools' settings, the
// copy of an image utility disk a module runs in): named after the process that
// made them, so that one left by a process killed outright (SIGKILL, a power
// loss) is found and removed by the next run instead of staying for good.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace dos {

// A new folder TMPDIR/qb734-KIND-PID-XXXXXX (TMPDIR when absolute, else /tmp),
// made after the stale folders of that kind are swept; nullopt when it cannot
// be made (errno tells why).
std::optional<std::string> make_private_folder(std::string_view kind);

// Removes, with what is in them, the folders TMPDIR/qb734-KIND-PID-* of this
// user whose process no longer runs. A folder of a process that runs is left.
void sweep_stale_private_folders(std::string_view kind);

} // namespace dos
