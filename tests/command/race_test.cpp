// The commands and the program's own files raced by a swapper thread that
// keeps exchanging a file or folder of drive C: with a symlink leading out,
// or with one leading to a sibling folder on the drive itself (renameat2
// RENAME_EXCHANGE): whatever moment the swap lands, nothing outside the drive
// is read, shown, written, created, renamed or removed, and nothing in the
// sibling either, which no DOS path of the commands names. The
// commands run in this process (their output to a file) so that thousands of
// tries take seconds; QB734_RACE_TRIES scales them.
#include "command/commands.hpp"
#include "dos/services/dos.hpp"
#include "dos/drive/host.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = scratch::fs;

int tries()
{
    const char* value = std::getenv("QB734_RACE_TRIES");
    const int n = value ? std::atoi(value) : 0;
    return n > 0 ? n : 2000;
}

// Exchanges two names of one folder as fast as it can while it lives.
class Swapper {
public:
    Swapper(const fs::path& a, const fs::path& b)
        : thread_([this, a, b] {
              while (!stop_) {
                  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
              }
          })
    {
    }
    ~Swapper()
    {
        stop_ = true;
        thread_.join();
    }
    long swaps() const { return swaps_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> swaps_{0};
    std::thread thread_;
};

// The interpreter's output for the length of a scope, to a file.
class CapturedOutput {
public:
    explicit CapturedOutput(const fs::path& file)
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    ~CapturedOutput()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_ = -1;
};

class RaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* dir : {"c/SUB", "c/OTHER", "disk", "outside"}) fs::create_directories(tmp / dir);
        cwd.emplace(tmp / "disk");
        dos::reset_drives();
        dos::set_drive('C', (tmp / "c").string());
        // What an attacker would like to reach: files with the names the
        // commands use, in the folder the symlinks lead to.
        for (const char* name : {"SECRET.TXT", "VICTIM.TXT", "OLD.TXT", "NEW.TXT", "QB8@Z.M3Q", "QB4RVX.8@Z", "A.TXT"}) {
            scratch::write_file(tmp / "outside" / name, "OUTSIDE");
            scratch::write_file(tmp / "c/OTHER" / name, "OUTSIDE");
        }
        fs::create_directory_symlink(tmp / "outside", tmp / "c/SUB.LNK");
        // Relative, so that it stays beneath the drive's root as it leads.
        fs::create_directory_symlink("OTHER", tmp / "c/SUB.SIB");
        sub = Fd(open((tmp / "c/SUB").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        outside_before = snapshot_outside();
    }
    void TearDown() override
    {
        dos::reset_drives();
        EXPECT_EQ(snapshot_outside(), outside_before) << "something outside drive C: changed";
        EXPECT_EQ(snapshot_of(tmp / "c/OTHER"), outside_before) << "the sibling folder reached through a link changed";
    }

    std::vector<std::pair<std::string, std::string>> snapshot_of(const fs::path& folder) const
    {
        std::vector<std::pair<std::string, std::string>> files;
        for (const std::string& name : scratch::listing(folder)) files.emplace_back(name, scratch::read_file(folder / name));
        return files;
    }
    std::vector<std::pair<std::string, std::string>> snapshot_outside() const { return snapshot_of(tmp / "outside"); }

    // A file in the real SUB, wherever its name has been swapped to.
    void put_in_sub(const char* name, const char* bytes) const
    {
        const int fd = openat(sub.get(), name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!write(fd, bytes, std::strlen(bytes));
            close(fd);
        }
    }

    // Runs step over and over while SUB is exchanged with SUB.LNK (out of
    // the drive), then with SUB.SIB (to the sibling on the drive).
    void race_sub(const std::function<void()>& step)
    {
        for (const char* link : {"c/SUB.LNK", "c/SUB.SIB"}) {
            const Swapper swapper(tmp / "c/SUB", tmp / link);
            for (int i = 0; i < tries(); ++i) step();
            std::cerr << swapper.swaps() << " swaps with " << link << " during " << tries() << " tries\n";
        }
    }

    struct Fd {
        Fd() = default;
        explicit Fd(int fd) : fd_(fd) {}
        Fd& operator=(Fd&& other) noexcept
        {
            std::swap(fd_, other.fd_);
            return *this;
        }
        ~Fd()
        {
            if (fd_ >= 0) close(fd_);
        }
        int get() const { return fd_; }
        int fd_ = -1;
    };

    scratch::TempDir tmp;
    scratch::DriveEnvironment clean; // the QB734_DRIVE_* set_drive exports, put back
    std::optional<scratch::WorkingDirectory> cwd;
    Fd sub;
    std::vector<std::pair<std::string, std::string>> outside_before;
};

TEST_F(RaceTest, TypeNeverShowsAFileOutside)
{
    scratch::write_file(tmp / "c/A.TXT", "inside");
    fs::create_symlink(tmp / "outside/SECRET.TXT", tmp / "c/A.LNK");
    const fs::path output = tmp / "type-output";
    {
        const CapturedOutput captured(output);
        const Swapper swapper(tmp / "c/A.TXT", tmp / "c/A.LNK");
        for (int i = 0; i < tries(); ++i) {
            command::run_line("type c:\\a.txt");
            command::run_line("type c:\\sub.lnk\\secret.txt");
            command::run_line("type c:\\sub.sib\\secret.txt");
        }
    }
    const std::string shown = scratch::read_file(output);
    EXPECT_EQ(shown.find("OUTSIDE"), std::string::npos);
    EXPECT_NE(shown.find("inside"), std::string::npos) << "the file itself was shown at times";
}

TEST_F(RaceTest, DelMkdirRenAndCopyStayOnTheDrive)
{
    scratch::write_file(tmp / "c/SRC.TXT", "source");
    const CapturedOutput captured(tmp / "output");
    race_sub([this] {
        put_in_sub("VICTIM.TXT", "inside");
        command::run_line("del c:\\sub\\victim.txt");
        command::run_line("md c:\\sub\\made");
        unlinkat(sub.get(), "MADE", AT_REMOVEDIR);
        put_in_sub("OLD.TXT", "inside");
        unlinkat(sub.get(), "NEW.TXT", 0);
        command::run_line("ren c:\\sub\\old.txt new.txt");
        command::run_line("copy c:\\src.txt c:\\sub\\new.txt");
        command::run_line("copy c:\\src.txt c:\\sub");
        command::run_line("del c:\\sub\\*.txt");
    });
}

// The program's own files: written "w" and "w+t" (the self-test's pair, the
// rewrite's temporary file) while the name is exchanged with a symlink to a
// file outside, and in a folder exchanged with one leading out.
TEST_F(RaceTest, ProgramFilesAreCreatedNeverWrittenThrough)
{
    scratch::write_file(tmp / "c/QB8@Z.M3Q", "x");
    fs::create_symlink(tmp / "outside/QB8@Z.M3Q", tmp / "c/M3Q.LNK");
    const Swapper file_swapper(tmp / "c/QB8@Z.M3Q", tmp / "c/M3Q.LNK");
    race_sub([] {
        for (const auto& [path, mode] : {std::pair{"c:\\qb8@z.m3q", "w"}, {"c:\\sub\\qb4rvx.8@z", "w+t"}}) {
            dos::hold_temporary_file(path);
            if (DosFile* file = dos_fopen(path, mode)) {
                dos_fputs("written\n", file);
                dos_fclose(file);
            }
            delete_file(path);
            dos::release_temporary_file(path);
        }
        DosFile* read = dos_fopen("c:\\qb8@z.m3q", "r");
        if (read) {
            EXPECT_NE(dos_fgetc(read), 'O');
            dos_fclose(read);
        }
    });
}

} // namespace
