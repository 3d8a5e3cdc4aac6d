/*
 * Gives each install test its own temporary tree, with one directory acting as drive C, one as the
 * utility disk, and a log of the commands run. SetUp points the drive table, the working
 * directory, the environment and the installer's globals at that tree, and TearDown restores the
 * working directory and COMSPEC. In between, tests queue keys, place files, run installer steps,
 * and read back the log or the files left behind.
 */
#include "install_fixture.hpp"

#include "dos/drive/host.hpp"
#include "install/install.hpp"
#include "pc/key_words.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace install_test {

uint16_t key_for(char ch)
{
    const std::optional<uint16_t> key = pc::keys::for_character(ch);
    // A character without a key of its own still arrives, with scan code 0.
    return key ? *key : static_cast<uint16_t>(static_cast<uint8_t>(ch));
}

void push_key(uint16_t key) { test_support::keyboard().push_key(key); }

void push_text(std::string_view text)
{
    for (char ch : text) push_key(key_for(ch));
}

void push_repeated(uint16_t key, int times)
{
    for (int i = 0; i < times; ++i) push_key(key);
}

// The contents include Ctrl-Z, NUL, bare line feeds and bytes above 0x7F, which a copy in text
// mode could cut or change. The s suffix is needed, as a plain literal would end at its first NUL.
// The map iterates in name order, which differs from the order of copying.
const std::map<std::string, std::string>& sample_driver_files()
{
    using namespace std::string_literals;
    static const std::map<std::string, std::string> files = {
        {"qmm.sys", "QMM driver\r\n\x1A\0tail\xFF"s},
        {"qdisk.sys", "QDISK\r\r\n\0\0\x1A\x80"s},
        {"qspool.exe", "MZ\x90\0\x03\0\0\0\x04\0\r\n spooler"s},
        {"qmml.sys", "QMML\n\x1A\x1A\xFE end"s},
    };
    return files;
}


void InstallFixture::SetUp()
{
    test_support::fresh_screen();

    root_ = temp_.path();
    drive_c_ = root_ / "drive_c";
    disk_ = root_ / "disk";
    log_ = root_ / "commands.log";
    fs::create_directory(drive_c_);
    fs::create_directory(disk_);

    dos::reset_drives();
    // Every letter starts with no directory, so a test reaches only the drives it mounts.
    for (char letter = dos::FIRST_DRIVE; letter <= dos::LAST_DRIVE; ++letter) {
        dos::set_drive(letter, "");
    }
    dos::set_drive('C', drive_c_.string());

    previous_cwd_ = fs::current_path();
    // The copy commands name their sources without a path, so the utility disk has to be the
    // current directory. The old one is saved first for TearDown.
    fs::current_path(disk_);

    // Left empty when COMSPEC was not set, so that TearDown removes the variable instead of giving
    // it an empty value.
    if (const char* comspec = std::getenv("COMSPEC")) previous_comspec_ = comspec;
    setenv("COMSPEC", QB734_RECORDING_INTERPRETER, 1);
    setenv("QB734_TEST_REAL_INTERPRETER", QB734_REAL_INTERPRETER, 1);
    setenv("QB734_TEST_COMMAND_LOG", log_.c_str(), 1);

    // These are globals that tests overwrite, so each test begins from the same values.
    std::strcpy(install_dir, "c:\\qbmem");
    std::strcpy(backup_name, "c:\\config.bak");
}

void InstallFixture::TearDown()
{
    // Leaves the temporary tree. The path is empty if SetUp stopped before saving it.
    if (!previous_cwd_.empty()) fs::current_path(previous_cwd_);
    if (previous_comspec_) {
        setenv("COMSPEC", previous_comspec_->c_str(), 1);
    } else {
        unsetenv("COMSPEC");
    }
    unsetenv("QB734_TEST_COMMAND_LOG");
}

// The letter D gives the directory drive_d beside drive_c. Mounting a letter again keeps the files
// already there.
fs::path InstallFixture::mount_drive(char letter)
{
    const fs::path dir = root_ / (std::string("drive_") + static_cast<char>(std::tolower(letter)));
    fs::create_directories(dir);
    dos::set_drive(letter, dir.string());
    return dir;
}

void InstallFixture::unmount_drive(char letter) { dos::set_drive(letter, ""); }

// Returns one string per logged line, spaces included, and an empty list when no log exists yet.
std::vector<std::string> InstallFixture::commands() const
{
    std::vector<std::string> lines;
    std::ifstream log(log_, std::ios::binary);
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
}

void InstallFixture::clear_commands()
{
    std::error_code ignored;
    fs::remove(log_, ignored);
}

// Copies both interpreters into the test's tree with mode 0755 and points the environment at the
// copies, so that another user can run them. The directory gets the same mode, because its execute
// bit is what allows files inside to be reached.
fs::path InstallFixture::interpreters_anyone_can_run()
{
    const fs::path bin = root_ / "bin";
    fs::create_directory(bin);
    const fs::path recorder = bin / "recorder";
    const fs::path real = bin / "command.com";
    fs::copy_file(QB734_RECORDING_INTERPRETER, recorder, fs::copy_options::overwrite_existing);
    fs::copy_file(QB734_REAL_INTERPRETER, real, fs::copy_options::overwrite_existing);
    const fs::perms runnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    for (const fs::path& path : {bin, recorder, real}) fs::permissions(path, runnable);
    setenv("COMSPEC", recorder.c_str(), 1);
    setenv("QB734_TEST_REAL_INTERPRETER", real.c_str(), 1);
    return recorder;
}

void InstallFixture::put_driver_files_on_disk() const
{
    for (const auto& [name, bytes] : sample_driver_files()) write_file(disk_ / name, bytes);
}

std::set<std::string> InstallFixture::paths_outside_drive_c() const
{
    std::set<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == drive_c_) {
            // Must come before the loop's increment, which would otherwise descend into drive C.
            it.disable_recursion_pending();
            continue;
        }
        // The log changes with every command run, so it would upset a comparison of the tree
        // before and after a step.
        if (it->path() == log_) continue;
        paths.insert(fs::relative(it->path(), root_).string());
    }
    return paths;
}

// Replaces the whole file and takes the name exactly as given. The parent directory must already
// exist, as ofstream doesn't create it.
void InstallFixture::write_file(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Walks down one '/'-separated part at a time, so every directory on the way may differ in case as
// well as the file. An empty relative path returns dir itself. If two entries differ only in case,
// the one listed first wins, and that order is unspecified.
std::optional<fs::path> InstallFixture::find_case_blind(const fs::path& dir, std::string_view relative)
{
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    fs::path current = dir;
    std::stringstream parts{std::string(relative)};
    for (std::string part; std::getline(parts, part, '/');) {
        std::error_code error;
        std::optional<fs::path> match;
        // With the error argument, a missing or unreadable directory yields no entries instead of
        // throwing, so the result is nullopt.
        for (const fs::directory_entry& entry : fs::directory_iterator(current, error)) {
            if (lower(entry.path().filename().string()) == lower(part)) {
                match = entry.path();
                break;
            }
        }
        if (!match) return std::nullopt;
        current = *match;
    }
    return current;
}

} // namespace install_test
