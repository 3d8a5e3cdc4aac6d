// Runs the GNU mtools programs (mdir, mtype, mcopy, mdel, mren, mmd, mrd,
// minfo) on one FAT volume in an image: fork/exec with argument vectors,
// never a shell. Each run sees only a private configuration: HOME and
// MTOOLSRC point into a private folder, every setting that changes what a
// program does is given there and in the environment (no long names, no
// lower-case display, full checks), and the image is reached as
// "-i IMAGE@@OFFSET" through a link in that folder, so neither the user's
// own mtools files nor the characters of the image's path can change what
// happens. Children run in a process group of their own, so a Ctrl+C on the
// terminal does not stop one halfway through a write; the caller decides.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

struct MtoolsResult {
    bool started = false; // false: the program could not be run at all
    int status = -1;      // exit status; -1 when it ended by a signal
    std::string out;      // what it wrote on stdout
    std::string err;      // and on stderr
    bool ok() const { return started && status == 0; }
};

class Mtools {
public:
    // image_path must exist; volume_offset is where the FAT volume starts.
    // image_fd (when given) is the image open in this process: mtools then
    // reaches that very file through it, even if the path is later pointed
    // at another one (a link retargeted, a file renamed over it).
    static std::optional<Mtools> create(const std::string& image_path, uint64_t volume_offset, std::string& error,
                                        int image_fd = -1);
    ~Mtools();
    Mtools(Mtools&& other) noexcept;
    Mtools& operator=(Mtools&& other) noexcept;
    Mtools(const Mtools&) = delete;
    Mtools& operator=(const Mtools&) = delete;

    // Runs e.g. run("mcopy", {"-D", "s", host_file, "::/CONFIG.SYS"}): "-i
    // IMAGE@@OFFSET" is put right after the program name. stdin is
    // /dev/null, so a question a program might ask meets the end of input.
    MtoolsResult run(std::string_view program, const std::vector<std::string>& arguments) const;

    // The private folder: a place for host files that a run reads or writes.
    const std::string& private_dir() const { return dir_; }

    // The configuration every run gets, as MTOOLSRC's text (for tests).
    static std::string_view configuration();

private:
    Mtools() = default;
    std::string dir_;
    std::string image_argument_;
};

// Removes every private folder still there (a fatal signal ends the program
// before the destructors run), with what is in it. Async-signal-safe.
void remove_mtools_folders();

// A private host folder of this process besides mtools' own (the copy of a
// disk image a program runs in) that remove_mtools_folders removes too, until
// it is forgotten (its owner removes it).
void note_private_folder(const std::string& dir);
void forget_private_folder(const std::string& dir);

// The host path of an mtools program found on PATH, or nullopt.
std::optional<std::string> find_mtools_program(std::string_view program);

// A DOS name's bytes as the programs take them on their command line: the
// letters above 7Fh (E5h, accented letters) in UTF-8, from the code page the
// programs are told the disk uses (850, theirs by default: it has upper-case
// forms of the accented letters, which they put in the names they make).
std::string mtools_name(std::string_view dos_name);

} // namespace dos
