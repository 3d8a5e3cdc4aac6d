// Told when what a drive is has changed outside the command journal (an
// image renewed at the end of the run): the account kept ready for a signal
// is rebuilt then, so that a signal arriving right after tells the truth.
#pragma once
#include <atomic>

namespace dos {

using DriveChangeListener = void (*)();

inline std::atomic<DriveChangeListener>& drive_change_listener()
{
    static std::atomic<DriveChangeListener> listener{nullptr};
    return listener;
}

inline void set_drive_change_listener(DriveChangeListener listener) { drive_change_listener().store(listener); }

inline void tell_drive_change()
{
    if (const DriveChangeListener listener = drive_change_listener().load()) listener();
}

} // namespace dos
