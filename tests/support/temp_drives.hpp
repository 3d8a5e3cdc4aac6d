// A throw-away utility disk (the current directory) and drive C: for tests
// that run DOS services, with the interpreter built beside the program. The
// environment it changes (QB734_DRIVE_*, COMSPEC) is put back afterwards.
#pragma once
#include "dos/drive/host.hpp"
#include "tests/dos/scratch.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace test_support {

class TempDrives {
public:
    TempDrives()
    {
        char pattern[] = "/tmp/qb734-test-XXXXXX";
        root_ = mkdtemp(pattern);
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
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempDrives(const TempDrives&) = delete;
    TempDrives& operator=(const TempDrives&) = delete;

    std::filesystem::path root() const { return root_; }
    std::filesystem::path utility_disk() const { return root_ / "disk"; }
    std::filesystem::path drive_c() const { return root_ / "c"; }

    static void write(const std::filesystem::path& file, const std::string& bytes)
    {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    static std::string read(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    // Destroyed after the body of ~TempDrives: the variables as they were.
    scratch::DriveEnvironment drive_variables_;
    scratch::EnvVar comspec_{"COMSPEC", std::getenv("COMSPEC") ? std::optional<std::string>(std::getenv("COMSPEC"))
                                                               : std::nullopt};
    std::filesystem::path root_;
    std::filesystem::path old_cwd_;
};

} // namespace test_support
