// A small installation on the headless PC for the install tests: drive C in
// a temporary directory, the utility disk as the current directory, and the
// command interpreter behind a recorder that notes every line handed to it.
#pragma once
#include "support/screen_cells.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace install_test {

namespace fs = std::filesystem;
using scratch::read_file;

// Key words as the US keyboard gives them, pushed onto the key script.
uint16_t key_for(char ch);
void push_text(std::string_view text);
void push_key(uint16_t key);
void push_repeated(uint16_t key, int times);

// Runs a step of the installation on the pushed keys. True when it stopped
// because the key script ran out, which leaves the screen as it was at that
// read_key (a window still open shows, the cursor is where the step put it).
template <class Step>
bool runs_out_of_keys(Step&& step)
{
    try {
        step();
    } catch (const pc::ProgramExit& exit) {
        if (exit.status == 3) return true;
        throw;
    }
    return false;
}

// Contents of the four driver files placed on the utility disk, chosen so
// that a text-mode copy would change them (CR LF, Ctrl-Z, NUL, high bytes).
const std::map<std::string, std::string>& sample_driver_files();

class InstallFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Maps a drive letter to a fresh directory (also for the interpreter) and
    // returns it; unmount_drive makes the letter absent again.
    fs::path mount_drive(char letter);
    void unmount_drive(char letter);

    // The lines handed to the interpreter since SetUp or the last clear, in order.
    std::vector<std::string> commands() const;
    void clear_commands();

    // For a step run as another user: the interpreter and its recorder
    // copied into the temporary root, which that user can reach wherever the
    // build tree lies (a checkout in a private home folder too). The path of
    // the copy that the program starts.
    fs::path interpreters_anyone_can_run();

    // Writes the four sample driver files onto the utility disk.
    void put_driver_files_on_disk() const;

    // Every path under the temporary root outside drive C's directory, to
    // show that a command reached nothing else.
    std::set<std::string> paths_outside_drive_c() const;

    static void write_file(const fs::path& path, std::string_view bytes);
    // Looks a relative path ("qbmem/qmm.sys") up case-blind under dir, as DOS names match.
    static std::optional<fs::path> find_case_blind(const fs::path& dir, std::string_view relative);

    fs::path root_;    // the temporary directory that holds everything below
    fs::path drive_c_; // drive C:
    fs::path disk_;    // the utility disk, the current directory during a test
    fs::path log_;     // where the recorder writes each line

private:
    // Put back after the test, with the variables set_drive exports.
    scratch::DriveEnvironment drive_variables_;
    scratch::TempDir temp_{"qb734-install"};
    fs::path previous_cwd_;
    std::optional<std::string> previous_comspec_;
};

} // namespace install_test
