// A command.com prompt (no "/c") fed its lines through a pipe, on a thread
// of its own, for tests that act while it is open.
#pragma once
#include "process.hpp"

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace e2e {

// Holds both ends of the input pipe and the thread that waits in run_process. result_ belongs to
// that thread until it is joined, so it is read only in finish, after the join.
class Prompt {
public:
    Prompt(const std::filesystem::path& directory, std::map<std::string, std::string> env)
    {
        int ends[2];
        // Close-on-exec keeps the write end out of the child, which would otherwise hold its own
        // input open and never see end of file.
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        read_end_ = ends[0];
        write_end_ = ends[1];
        ProcessOptions options;
        options.directory = directory.string();
        options.env = std::move(env);
        options.unset_env = {"QB734_DISK", "QB734_HANDED_DISK"};
        if (!options.env.count("QB734_HANDED_C")) options.unset_env.push_back("QB734_HANDED_C");
        options.input = read_end_;
        // options is captured by copy because the thread outlives the constructor's local.
        thread_ = std::thread([this, options] {
            result_ = run_process({QB734_COMMAND_COM}, options);
            ended_ = true;
        });
    }
    ~Prompt()
    {
        // Closing first gives the program end of file; join could otherwise wait on one that is
        // still reading.
        close_input();
        if (thread_.joinable()) thread_.join();
        close(read_end_);
    }
    bool ended() const { return ended_; }
    void type(const std::string& line) { (void)!write(write_end_, line.data(), line.size()); }
    void close_input()
    {
        // finish and then the destructor both come here, so a second call must do nothing.
        if (write_end_ >= 0) close(write_end_);
        write_end_ = -1;
    }
    ProcessResult finish()
    {
        close_input();
        thread_.join();
        return result_;
    }

private:
    int read_end_ = -1;
    int write_end_ = -1;
    std::atomic<bool> ended_{false};
    std::thread thread_;
    ProcessResult result_;
};

} // namespace e2e
