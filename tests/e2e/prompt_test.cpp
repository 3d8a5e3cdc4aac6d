// The interpreter's own prompt in a real terminal (tmux at 80 x 25), started
// on a utility disk with drive C: beside it, typed at as a person would.
#include "pane_capture.hpp"
#include "process.hpp"
#include "qb734_session.hpp"
#include "terminfo_keys.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::atomic<int> sequence{0};

// command.com in a private tmux server; a small shell wrapper records its
// exit status and the terminal's modes before and after it.
class PromptSession {
public:
    PromptSession() : socket_("qb734-prompt-" + std::to_string(getpid()) + "-" + std::to_string(sequence++))
    {
        const fs::path dir = temp_.path();
        fs::create_directories(dir / "disk");
        fs::create_directories(dir / "c/QBMEM");
        std::ofstream(dir / "disk/QMM.SYS") << "disk driver";
        std::ofstream(dir / "c/CONFIG.SYS") << "FILES=20\r\nBUFFERS=15\r\n";
        std::ofstream(dir / "c/QBMEM/QMM.SYS") << "installed driver";
        // HOME is the test's own, so that no editrc of the user's changes the keys.
        std::ofstream(dir / "run.sh") << "trap : INT\n"
                                      << "( sleep 100; kill -TERM 0 ) &\n"
                                      << "stty -g > modes.before\n"
                                      << "cd disk\n"
                                      << "env -u COMSPEC HOME=\"$PWD/..\" XDG_DATA_HOME=\"$PWD/../xdg\""
                                      << " TERM=xterm-256color QB734_DRIVE_C=\"$PWD/../c\" '" << QB734_COMMAND_COM << "'\n"
                                      << "echo $? > ../status.new\n"
                                      << "cd ..\n"
                                      << "stty -g > modes.after\n"
                                      << "mv status.new status\n"
                                      << "exec sleep 100\n";
        const e2e::ProcessResult started = tmux({"new-session", "-d", "-x", "80", "-y", "25", "-c", dir.string(), "sh",
                                                 "run.sh", ";", "set", "-g", "escape-time", "0"});
        if (started.status != 0) throw std::runtime_error("tmux new-session failed: " + started.err);
    }
    ~PromptSession() { tmux({"kill-server"}); }

    void type(const std::string& text) { tmux({"send-keys", "-t", "0", "-l", text}); }
    void key(const std::string& name) { tmux({"send-keys", "-t", "0", name}); }
    // The key as the session's terminal sends it, by its terminfo capability ("khome").
    void terminal_key(const char* capability)
    {
        std::vector<std::string> args = {"send-keys", "-t", "0", "-H"};
        for (unsigned char byte : e2e::terminfo_key("xterm-256color", capability)) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", byte);
            args.emplace_back(hex);
        }
        tmux(args);
    }
    void enter(const std::string& line)
    {
        type(line);
        key("Enter");
    }

    e2e::PaneScreen capture() const { return e2e::parse_capture(tmux({"capture-pane", "-t", "0", "-p", "-N"}).out); }

    // Waits until some row, without its trailing blanks, is text; the row or -1.
    int row_of(const std::string& text, std::chrono::milliseconds timeout = 5s) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const e2e::PaneScreen pane = capture();
            for (int row = 0; row < 25; ++row) {
                if (trimmed(pane.row_text(row)) == text) return row;
            }
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(10ms);
        }
    }
    // Waits until the whole screen is text; whether it came to be.
    bool shows_screen(const std::string& text) const
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (screen_text() != text) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    std::string screen_text() const
    {
        const e2e::PaneScreen pane = capture();
        std::string text;
        for (int row = 0; row < 25; ++row) text += trimmed(pane.row_text(row)) + "\n";
        return text;
    }

    std::optional<int> wait_for_exit() const
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!fs::exists(temp_.path() / "status")) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        return std::stoi(scratch::read_file(temp_.path() / "status"));
    }
    std::string modes(const char* name) const { return scratch::read_file(temp_.path() / name); }
    const fs::path& folder() const { return temp_.path(); }

private:
    static std::string trimmed(std::string text)
    {
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }
    e2e::ProcessResult tmux(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"tmux", "-u", "-f", "/dev/null", "-L", socket_});
        e2e::ProcessOptions options;
        options.unset_env = {"TMUX"};
        options.env = {{"LC_ALL", "C.UTF-8"}, {"TERM", "xterm-256color"}};
        return e2e::run_process(args, options);
    }

    scratch::TempDir temp_;
    std::string socket_;
};

#define REQUIRE_TMUX()                                                                                                 \
    if (!e2e::tmux_available()) GTEST_SKIP() << "tmux is not installed"

TEST(InterpreterPrompt, DrivesDirectoriesClsAndHistory)
{
    REQUIRE_TMUX();
    PromptSession session;
    ASSERT_EQ(session.row_of("A:\\>"), 1) << session.screen_text();

    session.enter("c:");
    ASSERT_NE(session.row_of("C:\\>"), -1) << session.screen_text();
    session.enter("type config.sys");
    EXPECT_NE(session.row_of("C:\\>type config.sys"), -1) << session.screen_text();
    EXPECT_NE(session.row_of("BUFFERS=15"), -1) << session.screen_text();

    session.enter("cd qbmem");
    ASSERT_NE(session.row_of("C:\\QBMEM>"), -1) << session.screen_text();
    session.enter("cd");
    EXPECT_NE(session.row_of("C:\\QBMEM"), -1) << session.screen_text();
    session.enter("dir");
    EXPECT_NE(session.row_of(" Directory of C:\\QBMEM"), -1) << session.screen_text();
    EXPECT_NE(session.row_of("        3 file(s)             16 bytes"), -1) << "the file, . and .." << session.screen_text();

    // CLS leaves the prompt alone at the top.
    session.enter("cls");
    EXPECT_TRUE(session.shows_screen("\nC:\\QBMEM>\n" + std::string(23, '\n'))) << session.screen_text();

    // Up walks back through the lines typed, Down forward again.
    session.key("Up");
    EXPECT_EQ(session.row_of("C:\\QBMEM>cls"), 1) << session.screen_text();
    session.key("Up");
    EXPECT_EQ(session.row_of("C:\\QBMEM>dir"), 1) << session.screen_text();
    session.key("Up");
    EXPECT_EQ(session.row_of("C:\\QBMEM>cd"), 1) << session.screen_text();
    session.key("Down");
    EXPECT_EQ(session.row_of("C:\\QBMEM>dir"), 1) << session.screen_text();
    session.key("Enter");
    EXPECT_NE(session.row_of(" Directory of C:\\QBMEM"), -1) << session.screen_text();

    // The line can be mended before Enter: Home, then a letter put in.
    session.type("tpe ..\\config.sys");
    session.terminal_key("khome");
    session.key("Right");
    session.type("y");
    session.key("Enter");
    EXPECT_NE(session.row_of("C:\\QBMEM>type ..\\config.sys"), -1) << session.screen_text();
    EXPECT_NE(session.row_of("BUFFERS=15"), -1) << session.screen_text();

    // Ctrl+C gives the line up and asks again; the next line starts afresh.
    session.type("abc");
    session.key("C-c");
    EXPECT_NE(session.row_of("C:\\QBMEM>abc^C"), -1) << session.screen_text();
    session.enter("cd");
    EXPECT_NE(session.row_of("C:\\QBMEM>cd"), -1) << session.screen_text();

    session.enter("exit");
    EXPECT_EQ(session.wait_for_exit(), 0);
    EXPECT_EQ(session.modes("modes.after"), session.modes("modes.before")) << "the terminal's modes given back";
}

} // namespace
