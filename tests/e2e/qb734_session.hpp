// The real qb734 in a real terminal: a private tmux server at 80 x 25 with
// the TERM and locale of the test, a fresh utility disk and drive C: in a
// temporary folder. A small shell wrapper in the pane records the terminal's
// modes before and after, and qb734's exit status.
#pragma once
#include "pane_capture.hpp"
#include "process.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

bool tmux_available();

// Puts what a test needs on the utility disk (the current directory of qb734).
using DiskSetup = std::function<void(const std::filesystem::path& disk)>;

struct SessionOptions {
    std::string term = "xterm-256color";
    std::string locale = "C.UTF-8";
    std::vector<std::string> args; // host options besides --drive C=...
    std::vector<std::string> env = {}; // NAME=VALUE settings for qb734
    DiskSetup disk_setup = {};
};

// The sample that qb734 --sample writes, put on the session's disk and drive C:.
SessionOptions on_the_sample();
// The CONFIG.SYS of the sample, and the same after an installation to c:\qbmem.
extern const std::string SAMPLE_CONFIG;
extern const std::string INSTALLED_CONFIG;

class Qb734Session {
public:
    explicit Qb734Session(SessionOptions options = {});
    ~Qb734Session();
    Qb734Session(const Qb734Session&) = delete;
    Qb734Session& operator=(const Qb734Session&) = delete;

    // tmux key names (Down, F1, Escape, BSpace, DC, C-c) or, with literal, text.
    void send_keys(const std::vector<std::string>& keys);
    void send_text(const std::string& text);
    // The key as a terminal of the session's TERM sends it, by its terminfo
    // capability ("kf1", "kcud1", "kbs", "kdch1").
    void send_terminal_key(const char* capability);
    void resize(int columns, int rows);

    PaneScreen capture() const;
    // Captures until predicate holds; the last capture either way.
    std::optional<PaneScreen> wait_for(const std::function<bool(const PaneScreen&)>& predicate,
                                       std::chrono::milliseconds timeout = 5s) const;
    // A tmux format for the pane (#{alternate_on}, #{cursor_flag}, ...).
    std::string pane_format(const std::string& format) const;

    // The pid of qb734 itself, while it runs.
    std::optional<int> qb734_pid() const;
    // qb734's exit status as the shell saw it (128 + signal), once it has ended.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = 5s) const;
    std::string modes_before() const;
    std::string modes_after() const;

    const std::filesystem::path& folder() const { return temp_.path(); }
    const DiskSetup& disk_setup() const { return disk_setup_; }

private:
    ProcessResult tmux(std::vector<std::string> args) const;
    scratch::TempDir temp_{"qb734-e2e"};
    std::string socket_;
    std::string term_;
    DiskSetup disk_setup_;
};

// Whether the pane comes to show text at (column, row) within the usual wait.
bool shows(const Qb734Session& session, int column, int row, const std::string& text);

// From the main menu with the bar on its first entry: Down and Enter open the
// installation, whose path field comes to offer c:\qbmem.
::testing::AssertionResult open_installation(Qb734Session& session);
// The same, then Enter takes c:\qbmem, the completion window comes and a key
// closes it: back at the main menu.
::testing::AssertionResult install_to_default(Qb734Session& session);


} // namespace e2e
