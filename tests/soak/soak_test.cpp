// Random key sequences through the whole program, from random start states
// of the drives. Each sequence ends at the main menu (driven back there by
// Escape once its random keys are spent) or at the program's exit; after
// each, drive C: must hold no temporary file and CONFIG.SYS must be the old
// file, or the rewritten one with the four driver files whole where it loads
// them from, never anything else.
//
// QB734_SOAK_SEQUENCES sets how many sequences each shard runs and
// QB734_SOAK_SEED the first seed; a failure names the seed that replays it.
#include "app/app.hpp"
#include "app/program.hpp"
#include "dos/services/dos.hpp"
#include "dos/drive/drive_table.hpp"
#include "dos/drive/host.hpp"
#include "pc/key_words.hpp"
#include "pc/machine.hpp"
#include "screen/text_screen.hpp"
#include "support/config_sys_model.hpp"
#include "support/temporary_files.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace k = pc::keys;

using Screen = std::array<uint8_t, 80 * 25 * 2>;

Screen displayed_screen()
{
    Screen cells;
    std::memcpy(cells.data(), pc::segment_memory(pc::displayed_segment()), cells.size());
    return cells;
}

std::string screen_text(const Screen& cells)
{
    std::string text;
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 80; ++column) {
            const uint8_t ch = cells[(row * 80 + column) * 2];
            text += ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '.';
        }
        text += '\n';
    }
    return text;
}

// Keys from the sequence, then Escape until the main menu shows as at a
// clean start (any of its three bar positions), then no more keys.
class SoakKeyboard : public pc::Display {
public:
    SoakKeyboard(std::deque<uint16_t> keys, const std::vector<Screen>* menus) : keys_(std::move(keys)), menus_(menus) {}

    void present(const uint8_t*, int, int, int, int) override {}
    std::optional<uint16_t> wait_key() override
    {
        if (!keys_.empty()) {
            const uint16_t key = keys_.front();
            keys_.pop_front();
            return key;
        }
        last_screen_ = displayed_screen();
        if (menus_ == nullptr) {
            reached_menu_ = true; // recording the menus themselves
            return std::nullopt;
        }
        if (std::find(menus_->begin(), menus_->end(), last_screen_) != menus_->end()) {
            reached_menu_ = true;
            return std::nullopt;
        }
        if (++escapes_ > 40) return std::nullopt;
        return k::ESC;
    }

    bool reached_menu() const { return reached_menu_; }
    const Screen& last_screen() const { return last_screen_; }

private:
    std::deque<uint16_t> keys_;
    const std::vector<Screen>* menus_;
    Screen last_screen_{};
    bool reached_menu_ = false;
    int escapes_ = 0;
};

struct RunResult {
    int status = -1;
    bool reached_menu = false;
    Screen last_screen{};
};

RunResult run_program_on(std::deque<uint16_t> keys, const std::vector<Screen>* menus)
{
    pc::reset();
    auto keyboard = std::make_unique<SoakKeyboard>(std::move(keys), menus);
    SoakKeyboard* seen = keyboard.get();
    pc::set_display(std::move(keyboard));
    RunResult result;
    try {
        program_main();
    } catch (const pc::ProgramExit& exit) {
        result.status = exit.status;
    }
    // As the host program ends every run; its removal of held temporary
    // files comes only after the checks, which must find none left.
    dos_close_all_streams();
    result.reached_menu = seen->reached_menu();
    result.last_screen = seen->last_screen();
    return result;
}

using scratch::read_file;
using scratch::write_file;

const std::array<std::pair<const char*, const char*>, 4> driver_files = {{
    {"qmm.sys", "QMM driver\r\n\x1A tail"},
    {"qdisk.sys", "QDISK\r\n"},
    {"qspool.exe", "MZ spooler"},
    {"qmml.sys", "QMML\n"},
}};

// A file's bytes as the DOS layer reads them; nullopt when it cannot.
std::optional<std::string> dos_file_bytes(const std::string& dos_path)
{
    std::unique_ptr<dos::File> file;
    if (dos::open_file(dos_path, dos::OpenMode::read, file) != dos::DosError::none) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    for (long got; (got = file->read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
}

// Empty when after is the old file unchanged, or exactly its rewrite with
// all four driver files whole in the directory its first line names; else
// what is wrong.
std::string config_sys_fault(const std::optional<std::string>& before, const std::optional<std::string>& after)
{
    if (before == after) return "";
    if (!after) return "CONFIG.SYS is gone";
    const std::optional<std::string> directory = test_support::driver_directory(*after);
    if (!directory) return "CONFIG.SYS does not begin with the driver line";
    if (*after != test_support::rewritten_config_sys(before.value_or(""), *directory))
        return "CONFIG.SYS does not keep the old lines in order";
    for (const auto& [name, bytes] : driver_files) {
        if (dos_file_bytes(*directory + name) != bytes)
            return "CONFIG.SYS was replaced, but " + std::string(name) + " is not whole in " + *directory;
    }
    return "";
}

class Soak : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        root_ = temp_.path();
        previous_cwd_ = fs::current_path();
        make_start_state(nullptr);
        menus_.clear();
        for (int moves = 0; moves < 3; ++moves) {
            std::deque<uint16_t> keys(static_cast<std::size_t>(moves), k::DOWN);
            const RunResult clean = run_program_on(keys, nullptr);
            dos::remove_held_temporary_files();
            ASSERT_EQ(clean.status, 3);
            menus_.push_back(clean.last_screen);
        }
    }
    void TearDown() override
    {
        fs::current_path(previous_cwd_);
    }

    // A fresh utility disk and drive C:; random when random is given, else
    // the sample's plain state.
    void make_start_state(std::mt19937* random)
    {
        fs::current_path(root_);
        std::error_code ignored;
        for (const char* dir : {"disk", "drive_c", "drive_d"}) fs::remove_all(root_ / dir, ignored);
        fs::create_directories(disk());
        fs::create_directories(drive_c());
        fs::current_path(disk());
        description_.clear();
        auto chance = [&](int percent, const char* what) {
            const bool yes = random == nullptr ? percent >= 50 : static_cast<int>((*random)() % 100) < percent;
            if (yes) description_ += std::string(what) + " ";
            return yes;
        };

        for (char letter = dos::FIRST_DRIVE; letter <= dos::LAST_DRIVE; ++letter) dos::set_drive(letter, "");
        dos::set_drive('C', drive_c().string());
        if (chance(30, "drive-D")) {
            fs::create_directories(root_ / "drive_d");
            dos::set_drive('D', (root_ / "drive_d").string());
        }
        if (chance(90, "disk-drivers")) {
            for (const auto& [name, bytes] : driver_files) write_file(disk() / name, bytes);
        }
        if (chance(60, "module")) fs::copy_file(QB734_TEST_MODULE, disk() / "qb734.exe");
        config_before_.reset();
        if (chance(70, "config.sys")) {
            config_before_ = random == nullptr ? "FILES=20\r\nDEVICE=C:\\OLD\\QMM.SYS\r\n" : random_config(*random);
            write_file(drive_c() / "CONFIG.SYS", *config_before_);
        }
        if (chance(40, "config.bak")) write_file(drive_c() / "CONFIG.BAK", "old backup\r\n");
        if (chance(30, "installed-drivers")) {
            fs::create_directories(drive_c() / "QBMEM");
            for (const auto& [name, bytes] : driver_files) write_file(drive_c() / "QBMEM" / name, "older");
        }
        if (random != nullptr) {
            // Last, so that the drive's own files above are made first: a drive
            // that is not there at all, or whose folder went away.
            if (chance(5, "no-drive-C")) dos::set_drive('C', "");
            else if (chance(5, "drive-C-folder-removed")) fs::remove_all(drive_c());
        }
    }

    static std::string random_config(std::mt19937& random)
    {
        static const char* const lines[] = {
            "FILES=20", "BUFFERS=15", "DEVICE=C:\\DOS\\ANSI.SYS", "device = c:\\qbmem\\qmm.sys ", "DEVICE=C:\\OLD\\QMM.SYS",
            "rem QmM.SyS was here", "SHELL=C:\\COMMAND.COM /P", "", "LASTDRIVE=Z",
            ("DEVICE=C:\\A_VERY_LONG_DIRECTORY_NAME_THAT_GOES_ON\\AND_ON\\AND_ON\\AND_ON\\AND_ON\\AND_ON\\AND_ON\\AND_ON"
             "\\AND_ON\\AND_ON\\AND_ON\\AND_ON\\AND_ON\\AND_ON\\DRIVER.SYS /X /Y /Z"), // a line longer than 160 bytes
        };
        std::string text;
        const int count = static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) {
            std::string line = lines[random() % std::size(lines)];
            if (random() % 10 == 0) line += std::string(1, '\0') + "after a NUL";
            text += line + (random() % 4 == 0 ? "\n" : "\r\n");
        }
        if (random() % 5 == 0) text += "NO LINE END";
        return text;
    }

    static std::deque<uint16_t> random_keys(std::mt19937& random)
    {
        static const uint16_t common[] = {k::ENTER, k::ENTER, k::ENTER, k::ESC,   k::DOWN,      k::DOWN, k::UP,
                                          k::LEFT,  k::RIGHT, k::HOME,  k::END,   k::BACKSPACE, k::DELETE,
                                          k::INSERT, k::TAB,  k::SPACE, k::PGUP,  k::PGDN};
        static const char* const texts[] = {"c:\\qbmem", "c:\\", "\\", "d:\\x", "c:\\new\\dir", "..", "qb", "y",
                                            "n",         "Y",    "N",  "a:\\",  "c:\\config.old", "*?", "c:\\a b",
                                            "c:\\qbmem\\", "c:\\qb4rvx.8@z", "c:\\config.sys"};
        // Most sequences first head for the installation, so that many go deep into it.
        std::deque<uint16_t> keys;
        const int start = static_cast<int>(random() % 100);
        if (start < 60) keys = {k::DOWN, k::ENTER};
        if (start < 35) keys.push_back(k::ENTER);
        const int count = static_cast<int>(keys.size()) + 1 + static_cast<int>(random() % 40);
        while (static_cast<int>(keys.size()) < count) {
            const int kind = static_cast<int>(random() % 100);
            if (kind < 55) {
                keys.push_back(common[random() % std::size(common)]);
            } else if (kind < 60) {
                keys.push_back(pc::keys::function_key(1 + static_cast<int>(random() % 10)));
            } else if (kind < 80) {
                for (const char* ch = texts[random() % std::size(texts)]; *ch; ++ch) {
                    keys.push_back(pc::keys::for_character(*ch).value_or(static_cast<uint8_t>(*ch)));
                }
            } else if (kind < 95) {
                const char ch = static_cast<char>(0x20 + random() % 0x5F);
                keys.push_back(pc::keys::for_character(ch).value_or(static_cast<uint8_t>(ch)));
            } else {
                keys.push_back(static_cast<uint16_t>(random())); // any key word at all
            }
        }
        return keys;
    }

    fs::path disk() const { return root_ / "disk"; }
    fs::path drive_c() const { return root_ / "drive_c"; }

    // Put back after the test, with the variables set_drive exports.
    scratch::DriveEnvironment drive_variables_;
    scratch::EnvVar comspec_{"COMSPEC", QB734_COMMAND_COM};
    scratch::TempDir temp_{"qb734-soak"};
    fs::path root_;
    fs::path previous_cwd_;
    std::vector<Screen> menus_;
    std::optional<std::string> config_before_;
    std::string description_;
};

int setting(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

TEST_P(Soak, RandomKeysLeaveTheDrivesSound)
{
    const int sequences = setting("QB734_SOAK_SEQUENCES", 500);
    const int first_seed = setting("QB734_SOAK_SEED", 1) + GetParam() * 1'000'000;
    int exits = 0, rewrites = 0, backups = 0;
    for (int n = 0; n < sequences; ++n) {
        const int seed = first_seed + n;
        std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
        make_start_state(&random);
        const std::deque<uint16_t> keys = random_keys(random);
        const RunResult result = run_program_on(keys, &menus_);

        std::ostringstream replay;
        replay << "replay with QB734_SOAK_SEED=" << seed - GetParam() * 1'000'000
               << " QB734_SOAK_SEQUENCES=1 --gtest_filter='*/" << GetParam() << "'\nstart: " << description_ << "\nkeys:";
        for (uint16_t key : keys) replay << ' ' << std::hex << key << std::dec;
        replay << "\nlast screen:\n" << screen_text(result.last_screen);

        const bool at_menu = result.status == 3 && result.reached_menu;
        const bool at_exit = result.status == 0;
        ASSERT_TRUE(at_menu || at_exit) << "ended with status " << result.status << ", not at the main menu\n"
                                        << replay.str();
        if (fs::exists(drive_c())) {
            ASSERT_EQ(test_support::temporary_files_under(drive_c()), std::vector<std::string>{}) << replay.str();
            const fs::path config = drive_c() / "CONFIG.SYS";
            const std::optional<std::string> after =
                fs::exists(config) ? std::optional<std::string>(read_file(config)) : std::nullopt;
            ASSERT_EQ(config_sys_fault(config_before_, after), "") << replay.str();
        }
        ASSERT_EQ(test_support::temporary_files_under(disk()), std::vector<std::string>{}) << replay.str();
        dos::remove_held_temporary_files();
        exits += at_exit;
        rewrites += fs::exists(drive_c() / "CONFIG.SYS") && read_file(drive_c() / "CONFIG.SYS").rfind("device = ", 0) == 0;
        backups += fs::exists(drive_c() / "CONFIG.BAK") && config_before_ &&
                   read_file(drive_c() / "CONFIG.BAK") == *config_before_;
    }
    // What the sequences reached, to see that they go deep enough.
    std::cout << sequences << " sequences: " << exits << " ended at the exit, " << rewrites
              << " left a rewritten CONFIG.SYS, " << backups << " a backup of the old one\n";
}

INSTANTIATE_TEST_SUITE_P(Shards, Soak, ::testing::Values(0, 1, 2, 3));

} // namespace
