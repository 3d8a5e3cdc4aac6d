// A throw-away utility disk (the current directory) and drive C: for tests
// that run DOS services, with the interpreter built beside the program. The
// environment it changes (QB734_DRIVE_*, COMSPEC) is put back afterwards.
#pragma once
#include "dos/drive/host.hpp"
#include "tests/support/scratch.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace test_support {

class TempDrives {
public:
    TempDrives()
    {
        std::filesystem::create_directories(utility_disk());
        std::filesystem::create_directories(drive_c());
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(utility_disk());
        for (char letter = dos::FIRST_DRIVE; letter <= dos::LAST_DRIVE; ++letter) dos::set_drive(letter, "");
        dos::set_drive('C', drive_c().string());
#ifdef QB734_COMMAND_COM
        setenv("COMSPEC", QB734_COMMAND_COM, 1);
#endif
    }
    ~TempDrives()
    {
        std::filesystem::current_path(old_cwd_);
        dos::reset_drives();
    }
    TempDrives(const TempDrives&) = delete;
    TempDrives& operator=(const TempDrives&) = delete;

    std::filesystem::path root() const { return root_.path(); }
    std::filesystem::path utility_disk() const { return root_ / "disk"; }
    std::filesystem::path drive_c() const { return root_ / "c"; }

private:
    // Destroyed after the body of ~TempDrives: the variables as they were.
    scratch::DriveEnvironment drive_variables_;
    scratch::EnvVar comspec_{"COMSPEC", std::getenv("COMSPEC") ? std::optional<std::string>(std::getenv("COMSPEC"))
                                                               : std::nullopt};
    scratch::TempDir root_;
    std::filesystem::path old_cwd_;
};

} // namespace test_support
