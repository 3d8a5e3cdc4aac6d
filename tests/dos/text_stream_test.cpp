// DOS text streams byte for byte: CR LF ↔ LF, Ctrl-Z, and errors reported.
#include "dos/services/dos.hpp"
#include "dos/drive/host.hpp"
#include "tests/support/scratch.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

class TextStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dos::reset_drives();
        dos::set_drive('C', tmp.path().string());
    }
    void TearDown() override
    {
        dos_close_all_streams();
        dos::reset_drives();
    }

    std::string read_all(const std::string& disk_bytes)
    {
        scratch::write_file(tmp / "IN.TXT", disk_bytes);
        DosFile* file = dos_fopen("c:\\in.txt", "r");
        EXPECT_NE(file, nullptr);
        std::string got;
        for (int ch; (ch = dos_fgetc(file)) != -1;) got += static_cast<char>(ch);
        EXPECT_NE(dos_feof(file), 0);
        EXPECT_EQ(dos_fgetc(file), -1); // stays at the end
        EXPECT_EQ(dos_ferror(file), 0);
        EXPECT_EQ(dos_fclose(file), 0);
        return got;
    }

    scratch::TempDir tmp;
    scratch::DriveEnvironment clean; // the QB734_DRIVE_* set_drive exports, put back
};

TEST_F(TextStreamTest, ReadTranslatesAsDosTextMode)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\nb", "a\nb"},
        {"a\rb", "a\rb"},             // a CR before anything else stays
        {"a\r", "a\r"},               // so does one at the end
        {"a\r\r\n", "a\r\n"},
        {"a\nb\n", "a\nb\n"},         // a bare LF is a line end as it is
        {"\r\n\r\n", "\n\n"},
        {"ab\x1A" "cd\r\n", "ab"},    // Ctrl-Z ends the file
        {"\x1A", ""},
        {"", ""},
        {std::string("\xFF\x80\x00z", 4), std::string("\xFF\x80\x00z", 4)}, // FFh is a byte, not the end
    };
    for (const auto& [disk, program] : cases) {
        SCOPED_TRACE(::testing::PrintToString(disk));
        EXPECT_EQ(read_all(disk), program);
    }
}

TEST_F(TextStreamTest, WriteTurnsLineFeedsIntoCrLf)
{
    for (const char* mode : {"w", "w+t"}) {
        SCOPED_TRACE(mode);
        DosFile* file = dos_fopen("c:\\out.txt", mode);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(dos_fputs("DEVICE=C:\\QBMEM\\QMM.SYS\n", file), 0);
        EXPECT_EQ(dos_fputc(' ', file), ' ');
        EXPECT_EQ(dos_fputc('\n', file), '\n');
        EXPECT_EQ(dos_fwrite("x\r\ny\xFF", 5, file), 5u);
        EXPECT_EQ(dos_fflush(file), 0);
        EXPECT_EQ(dos_fclose(file), 0);
        EXPECT_EQ(scratch::read_file(tmp / "OUT.TXT"), "DEVICE=C:\\QBMEM\\QMM.SYS\r\n \r\nx\r\r\ny\xFF");
    }
}

// The stream reads the drive a block at a time: whatever the size of the
// program's reads, it gets what dos_fgetc gives byte by byte, also where a
// CR LF pair or Ctrl-Z falls on a block's edge.
TEST_F(TextStreamTest, BlockReadsGiveWhatByteReadsGive)
{
    constexpr std::size_t BLOCK = 65536; // the stream's reading block
    const std::string f(BLOCK - 1, 'f');
    const std::pair<std::string, std::string> cases[] = {
        {f + "\r\nb", f + "\nb"},                                  // CR ends one block, LF starts the next
        {f + "\rb", f + "\rb"},                                     // a lone CR there stays
        {f + "\r", f + "\r"},                                       // and at the very end
        {f + "\r\x1A" "b", f + "\r"},                              // and before Ctrl-Z
        {f + "x\x1A" "b", f + "x"},                                  // Ctrl-Z first in a block
        {f + "\x1A" "b", f},                                         // Ctrl-Z last in a block
        {std::string(3 * BLOCK, '\r') + "\n", std::string(3 * BLOCK - 1, '\r') + "\n"},
        {std::string(2 * BLOCK + 5, '\0') + "\r\n", std::string(2 * BLOCK + 5, '\0') + "\n"},
    };
    for (const auto& [disk, program] : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, BLOCK - 1, BLOCK, 3 * BLOCK}) {
            SCOPED_TRACE("disk bytes " + std::to_string(disk.size()) + ", read " + std::to_string(piece));
            scratch::write_file(tmp / "IN.TXT", disk);
            DosFile* file = dos_fopen("c:\\in.txt", "r");
            ASSERT_NE(file, nullptr);
            std::string got;
            std::string buffer(piece, '\0');
            std::size_t n;
            while ((n = dos_fread(buffer.data(), piece, file)) > 0) {
                got.append(buffer, 0, n);
                if (n < piece) break;
            }
            EXPECT_NE(dos_feof(file), 0);
            EXPECT_EQ(dos_fread(buffer.data(), piece, file), 0u);
            EXPECT_EQ(dos_ferror(file), 0);
            EXPECT_EQ(dos_fclose(file), 0);
            EXPECT_TRUE(got == program) << "got " << got.size() << " bytes, " << program.size() << " expected";
        }
        EXPECT_TRUE(read_all(disk) == program);
    }
    scratch::write_file(tmp / "IN.BIN", "a\r\n\x1A" "b");
    DosFile* binary = dos_fopen("c:\\in.bin", "rb");
    ASSERT_NE(binary, nullptr);
    char bytes[16];
    EXPECT_EQ(std::string(bytes, dos_fread(bytes, sizeof bytes, binary)), "a\r\n\x1A" "b");
    dos_fclose(binary);
}

// A written stream tells its length on the disk and is cut back to any
// earlier length, in its block or out of it on the drive already.
TEST_F(TextStreamTest, WrittenStreamIsCutBackToAnEarlierLength)
{
    DosFile* file = dos_fopen("c:\\out.txt", "w+t");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(dos_ftell(file), 0);
    ASSERT_EQ(dos_fputs("files=20\n", file), 0);
    EXPECT_EQ(dos_ftell(file), 10); // LF counted as CR LF
    ASSERT_EQ(dos_fputs("rem\n", file), 0);
    EXPECT_EQ(dos_ftruncate(file, 10), 0); // still in the block
    EXPECT_EQ(dos_ftell(file), 10);
    const std::string long_line(200000, 'x');
    ASSERT_EQ(dos_fwrite(long_line.data(), long_line.size(), file), long_line.size());
    EXPECT_EQ(dos_ftell(file), 200010);
    EXPECT_EQ(dos_ftruncate(file, 10), 0); // most of it on the drive by now
    EXPECT_EQ(dos_ftell(file), 10);
    EXPECT_EQ(dos_ftruncate(file, 11), -1); // never longer
    ASSERT_EQ(dos_fputs("last\n", file), 0);
    EXPECT_EQ(dos_fclose(file), 0);
    EXPECT_EQ(scratch::read_file(tmp / "OUT.TXT"), "files=20\r\nlast\r\n");

    scratch::write_file(tmp / "IN.TXT", "x");
    DosFile* reading = dos_fopen("c:\\in.txt", "r");
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(dos_ftell(reading), -1);
    EXPECT_EQ(dos_ftruncate(reading, 0), -1);
    dos_fclose(reading);
}

TEST_F(TextStreamTest, WriteEmptiesAnExistingFileAndKeepsItsHostName)
{
    scratch::write_file(tmp / "Config.Sys", "old contents\r\n");
    DosFile* file = dos_fopen("c:\\config.sys", "w");
    ASSERT_NE(file, nullptr);
    dos_fputs("new\n", file);
    ASSERT_EQ(dos_fclose(file), 0);
    EXPECT_EQ(scratch::read_file(tmp / "Config.Sys"), "new\r\n");
    EXPECT_FALSE(scratch::fs::exists(tmp / "CONFIG.SYS"));
}

TEST_F(TextStreamTest, OpenFailsWhereDosWould)
{
    scratch::fs::create_directory(tmp / "QBMEM");
    EXPECT_EQ(dos_fopen("c:\\missing.txt", "r"), nullptr);
    EXPECT_EQ(dos_fopen("c:\\qbmem", "r"), nullptr);        // a directory is no file
    EXPECT_EQ(dos_fopen("c:\\qbmem", "w"), nullptr);
    EXPECT_EQ(dos_fopen("e:\\x.txt", "w"), nullptr);        // no such drive
    EXPECT_EQ(dos_fopen("c:\\no\\x.txt", "w"), nullptr);    // no such directory
    EXPECT_EQ(dos_fopen("c:\\..\\x.txt", "w"), nullptr);
    EXPECT_EQ(dos_fopen("c:\\x.txt", "a"), nullptr);        // a mode the program never uses
    EXPECT_EQ(scratch::listing(tmp.path()), std::vector<std::string>{"QBMEM"});
}

TEST_F(TextStreamTest, StandardExitFlushesEveryOpenStream)
{
    DosFile* first = dos_fopen("c:\\one.txt", "w");
    DosFile* second = dos_fopen("c:\\two.txt", "w+t");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    dos_fputs("1\n", first);
    dos_fputs("2\n", second);
    dos_close_all_streams();
    EXPECT_EQ(scratch::read_file(tmp / "ONE.TXT"), "1\r\n");
    EXPECT_EQ(scratch::read_file(tmp / "TWO.TXT"), "2\r\n");
}

// Writes bytes through a stream in a child limited to 64 bytes per file:
// exit 0 when the failure was reported as the stream promises.
int write_past_limit(const std::string& drive_dir, std::size_t bytes)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        dos::set_drive('C', drive_dir);
        DosFile* file = dos_fopen("c:\\full.txt", "w");
        if (!file) _exit(2);
        bool put_failed = false;
        for (std::size_t i = 0; i < bytes; ++i) put_failed |= dos_fputc('x', file) == -1;
        const bool flagged = put_failed ? dos_ferror(file) != 0 : true;
        const bool close_failed = dos_fclose(file) == -1;
        _exit(flagged && close_failed ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(TextStreamTest, FullDiskIsReportedAtCloseAndOnWrite)
{
    EXPECT_EQ(write_past_limit(tmp.path().string(), 100), 0);    // fails only when flushed
    EXPECT_EQ(write_past_limit(tmp.path().string(), 100000), 0); // fails on the way too
}

} // namespace
