/*
 * Runs qb734 in a detached tmux server of its own and lets a test type at it and read its screen.
 * The constructor lays out the folders, writes run.sh and starts it in the pane; afterwards keys
 * go in and captures come out through separate short tmux calls that find the server by its socket
 * name. Waiting is polling: wait_for captures the pane again and again, while wait_for_exit looks
 * for the status file that run.sh leaves.
 */
#include "qb734_session.hpp"
#include "terminfo_keys.hpp"

#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace e2e {
namespace fs = std::filesystem;

namespace {

// Makes text one literal word for sh. A quote inside closes the string, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Together with the pid it gives each session its own socket name, within one test process and
// between processes running at once.
std::atomic<int> sequence{0};

} // namespace

// The byte count of text is used as the number of cells to compare, so text must be plain ASCII.
bool shows(const Qb734Session& session, int column, int row, const std::string& text)
{
    return session
        .wait_for([&](const PaneScreen& pane) { return pane.text(column, row, static_cast<int>(text.size())) == text; })
        .has_value();
}

::testing::AssertionResult open_installation(Qb734Session& session)
{
    session.send_keys({"Down", "Enter"});
    if (!shows(session, 12, 20, "c:\\qbmem"))
        return ::testing::AssertionFailure() << "no path field: " << session.capture().row_text(20);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult install_to_default(Qb734Session& session)
{
    if (::testing::AssertionResult opened = open_installation(session); !opened) return opened;
    session.send_keys({"Enter"});
    if (!shows(session, 21, 6, "  File copying completed.  "))
        return ::testing::AssertionFailure() << "no completion window: " << session.capture().row_text(6);
    session.send_keys({"Space"});
    if (!shows(session, 34, 12, " MAIN MENU "))
        return ::testing::AssertionFailure() << "not back at the menu: " << session.capture().row_text(12);
    return ::testing::AssertionSuccess();
}

// Without tmux the exec fails in the child and the status is 127, so this gives false and does not
// throw.
bool tmux_available() { return run_process({"tmux", "-V"}).status == 0; }

const std::string SAMPLE_CONFIG = "FILES=20\r\nBUFFERS=15\r\nDEVICE=C:\\DOS\\ANSI.SYS\r\n";
// Built from SAMPLE_CONFIG during static initialisation, so it must stay below it in this same
// file.
const std::string INSTALLED_CONFIG = "device = c:\\qbmem\\qmm.sys \r\n" + SAMPLE_CONFIG;

SessionOptions on_the_sample()
{
    SessionOptions options;
    // Runs later, inside the session's constructor, and relies on its layout: disk and c are
    // sibling folders and both exist already.
    options.disk_setup = [](const fs::path& disk) {
        const fs::path sample = disk.parent_path() / "sample";
        const ProcessResult made = run_process({QB734_BINARY, "--sample", sample.string()});
        if (made.status != 0) throw std::runtime_error("qb734 --sample failed: " + made.err);
        for (const auto& entry : fs::directory_iterator(sample / "disk"))
            fs::copy(entry.path(), disk / entry.path().filename(), fs::copy_options::overwrite_existing);
        // No overwrite option here, unlike the disk files: a CONFIG.SYS already on drive C: makes
        // the copy throw.
        fs::copy(sample / "drive_c" / "CONFIG.SYS", disk.parent_path() / "c" / "CONFIG.SYS");
    };
    return options;
}

Qb734Session::Qb734Session(SessionOptions options)
    : socket_("qb734-e2e-" + std::to_string(getpid()) + "-" + std::to_string(sequence++)), term_(options.term), disk_setup_(options.disk_setup)
{
    const fs::path disk = folder() / "disk";
    const fs::path drive_c = folder() / "c";
    fs::create_directories(disk);
    fs::create_directories(drive_c);
    // After both folders exist and before qb734 starts, so that it finds the files from its first
    // moment.
    if (disk_setup_) disk_setup_(disk);

    // A test that dies cannot kill its server: the time limits end qb734 and then the pane on their own.
    // The pane's own watchdog, not timeout(1): its child is killed outright
    // when it ends, so a typed Ctrl+C that reaches both could end qb734
    // before qb734's handler ran.
    std::string command = "env -u COMSPEC -u LANGUAGE";
    // The test's settings come before TERM, LANG and LC_ALL; env takes the last value given for a
    // name, so the session's own values win over them.
    for (const std::string& setting : options.env) command += " " + shell_quote(setting);
    command += " TERM=" + shell_quote(options.term) +
                          " LANG=" + shell_quote(options.locale) + " LC_ALL=" + shell_quote(options.locale) + " " +
                          shell_quote(QB734_BINARY) + " --drive " + shell_quote("C=" + drive_c.string());
    for (const std::string& arg : options.args) command += " " + shell_quote(arg);
    const std::string dir = shell_quote(folder().string());
    // The INT trap keeps the shell alive through a typed Ctrl+C, yet a caught signal goes back to
    // its default in the programs it starts. The status is written under another name and then
    // renamed, so a waiting test never reads half a file, and modes.after is complete by then. The
    // last sleep keeps the pane open for captures after qb734 has ended.
    std::ofstream(folder() / "run.sh") << "trap : INT\n"
                                       << "( sleep 150; kill -TERM 0 ) &\n"
                                       << "stty -g > " << dir << "/modes.before\n"
                                       << "echo 'shell output before'\n"
                                       << command << "\n"
                                       << "echo $? > " << dir << "/status.new\n"
                                       << "stty -g > " << dir << "/modes.after\n"
                                       << "mv " << dir << "/status.new " << dir << "/status\n"
                                       << "echo 'shell output after'\n"
                                       << "exec sleep 120\n";

    // The lone ";" ends new-session, so the option is set by the same tmux call.
    const ProcessResult started =
        tmux({"new-session", "-d", "-x", "80", "-y", "25", "-c", disk.string(), "sh", (folder() / "run.sh").string(),
              ";", "set", "-g", "escape-time", "0"});
    if (started.status != 0) throw std::runtime_error("tmux new-session failed: " + started.err);
}

// Runs before the members are destroyed, so the server is told to end while the temporary folder
// still exists.
Qb734Session::~Qb734Session() { tmux({"kill-server"}); }

ProcessResult Qb734Session::tmux(std::vector<std::string> args) const
{
    // The private socket and the empty configuration keep the user's own tmux server and settings
    // out of the test.
    args.insert(args.begin(), {"tmux", "-u", "-f", "/dev/null", "-L", socket_});
    ProcessOptions options;
    options.unset_env = {"TMUX"};
    options.env = {{"LC_ALL", "C.UTF-8"}};
    // This TERM is for the tmux command itself; qb734 gets the session's term through run.sh.
    if (std::getenv("TERM") == nullptr) options.env["TERM"] = "xterm-256color";
    return run_process(args, options);
}

void Qb734Session::send_keys(const std::vector<std::string>& keys)
{
    std::vector<std::string> args = {"send-keys", "-t", "0"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
}

// With -l tmux looks up no key names: "Enter" is typed as five letters.
void Qb734Session::send_text(const std::string& text) { tmux({"send-keys", "-t", "0", "-l", text}); }

void Qb734Session::send_terminal_key(const char* capability)
{
    const std::string key = terminfo_key(term_, capability);
    if (key.empty()) throw std::runtime_error(term_ + " has no " + capability);
    std::vector<std::string> args = {"send-keys", "-t", "0", "-H"};
    // unsigned char matters: a negative char would print as more than two hex digits. Escape
    // becomes "1b", and the third place in hex is for the terminating null.
    for (unsigned char byte : key) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        args.emplace_back(hex);
    }
    tmux(args);
}

void Qb734Session::resize(int columns, int rows)
{
    tmux({"resize-window", "-t", "0", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

PaneScreen Qb734Session::capture() const
{
    // -e keeps the colour and attribute sequences for parse_capture, and -N keeps trailing blanks.
    return parse_capture(tmux({"capture-pane", "-t", "0", "-p", "-e", "-N"}).out);
}

std::optional<PaneScreen> Qb734Session::wait_for(const std::function<bool(const PaneScreen&)>& predicate,
                                                 std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        PaneScreen screen = capture();
        // The screen is looked at before the clock, so even a zero timeout gets one capture.
        // Running out of time gives nullopt, not the last screen.
        if (predicate(screen)) return screen;
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

std::string Qb734Session::pane_format(const std::string& format) const
{
    std::string out = tmux({"display-message", "-p", "-t", "0", format}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::optional<int> Qb734Session::qb734_pid() const
{
    // qb734 is a child of the pane's shell, beside the watchdog.
    const std::string shell = pane_format("#{pane_pid}");
    // Linux lists the child pids here, separated by spaces.
    std::istringstream children(scratch::read_file("/proc/" + shell + "/task/" + shell + "/children"));
    for (std::string pid; children >> pid;) {
        // The kernel ends the name with a newline. The env in run.sh turns into qb734 under the
        // same pid, so until then there is no match.
        if (scratch::read_file("/proc/" + pid + "/comm") == "qb734\n") return std::stoi(pid);
    }
    return std::nullopt;
}

std::optional<int> Qb734Session::wait_for_exit(std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!fs::exists(folder() / "status")) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    // stoi stops at the newline that echo wrote.
    return std::stoi(scratch::read_file(folder() / "status"));
}

std::string Qb734Session::modes_before() const { return scratch::read_file(folder() / "modes.before"); }
// Complete once wait_for_exit has returned a status, since run.sh writes it before the rename.
std::string Qb734Session::modes_after() const { return scratch::read_file(folder() / "modes.after"); }

} // namespace e2e
