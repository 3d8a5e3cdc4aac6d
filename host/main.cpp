// qb734: the set-up utility on the substitute PC. Parses the host options,
// sets up the machine, its display and drives, runs the DOS program and
// gives the terminal back on the one way out.
#include "app/program.hpp"
#include "dos/process/held_signals.hpp"
#include "dos/services/command_journal.hpp"
#include "dos/services/dos.hpp"
#include "dos/process/whole_file.hpp"
#include "dos/services/left_files.hpp"
#include "dos/services/write_failure.hpp"
#include "dos/drive/drive_lock.hpp"
#include "dos/drive/host.hpp"
#include "dos/process/private_folder.hpp"
#include "host/change_account.hpp"
#include "host/companion_path.hpp"
#include "host/install_answers.hpp"
#include "host/options.hpp"
#include "host/ready_account.hpp"
#include "host/terminal_text.hpp"
#include "pc/headless_display.hpp"
#include "pc/key_script.hpp"
#include "pc/machine.hpp"
#include "pc/screen_dump.hpp"
#include "pc/terminal_display.hpp"
#include "pc/terminal_restore.hpp"
#include "sample/sample.hpp"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <cstdio>
#include <string_view>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int usage_status = 2;
constexpr int install_incomplete_status = 4;
constexpr int module_files_lost_status = 5;

// The signals whose end qb734 tells (the account on stderr): every one that
// would end it, but the faults. A broken pipe too, which is ignored once the
// handlers are in place: until then it waits, so that none ends the start
// with its private copies left behind.
sigset_t ending_signals()
{
    sigset_t set = dos::ending_signals_held_in_steps();
    sigaddset(&set, SIGPIPE);
    return set;
}

// Until the handlers are in place, an ending signal waits: so that one in the
// first instants of a run is told too. Let through, it then ends the run.
void let_ending_signals_through()
{
    const sigset_t set = ending_signals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Plain stdio rather than the C++ streams, whose locale set-up alone would
// be some 500 KiB of the program's memory at the menu.
void put(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

void say_error(std::string_view message)
{
    put(stderr, "qb734: ");
    put(stderr, message);
    put(stderr, "\n");
}

int fail(const std::string& message)
{
    say_error(message);
    let_ending_signals_through(); // one that came meanwhile ends qb734 as that signal
    return usage_status;
}

// Text for standard output that must arrive (help, version): status 1 when it cannot be written.
int write_out(const std::string& text)
{
    let_ending_signals_through();
    put(stdout, text);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    say_error("cannot write to standard output");
    return 1;
}

bool is_folder(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The dump is written at the very end: find out now that it can be, without
// leaving a file behind when the run then stops early.
bool dump_can_be_created(const std::string& path, std::string& error)
{
    struct stat st {};
    bool ok;
    if (stat(path.c_str(), &st) == 0) {
        // Anything but a regular file (a FIFO, a device) could hold the exit
        // until someone reads it.
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            error = "cannot create the dump file " + path + ": it is not a regular file";
            return false;
        }
        ok = !S_ISDIR(st.st_mode) && access(path.c_str(), W_OK) == 0;
        if (S_ISDIR(st.st_mode)) errno = EISDIR;
    } else {
        const std::string folder = std::filesystem::path(path).parent_path().string();
        ok = errno == ENOENT && access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
    }
    if (!ok) error = "cannot create the dump file " + path + ": " + std::strerror(errno);
    return ok;
}

// Ended by a signal: the interpreter in hand finishes and the short-lived
// files go, then the account, on the terminal that is the user's again.
void clean_up_and_tell(int signal_number)
{
    host::write_ready_account(dos::clean_up_after_signal(signal_number));
}

// A drive as the account names it; drive C: with why it cannot be written,
// when it cannot, since every step of the run there then fails.
std::optional<std::string> describe_drive(char letter)
{
    std::optional<std::string> what = dos::drive_description(letter);
    if (!what || letter != 'C') return what;
    const std::string why = dos::why_writing_fails("C:\\QB4RVX.8@Z");
    if (!why.empty()) *what += ", which cannot be written (the host's reason: " + why + ")";
    return what;
}

// The account of a dry run, told of the images rather than of their private
// copies (an overlay tells of its folder itself), and said to be what would
// have changed.
std::string as_of_the_drives(std::string account)
{
    std::vector<std::pair<std::string, std::string>> names = dos::private_copy_names();
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [copy, real] : names) {
        for (std::size_t at = account.find(copy); at != std::string::npos; at = account.find(copy, at + real.size()))
            account.replace(at, copy.size(), real);
    }
    return "qb734: a dry run: no drive was changed; this is what the run would have changed:\n" + account;
}

bool read_file(const std::string& path, std::string& text) { return dos::read_whole_file(path, text); }

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    const sigset_t held = ending_signals();
    sigprocmask(SIG_BLOCK, &held, nullptr);

    std::string error;
    const auto options = host::parse_options(argc, argv, error);
    if (!options) return fail(error + "\nTry 'qb734 --help' for the options.");
    if (options->help) return write_out(host::usage_text());
    if (options->version) return write_out(std::string("qb734 ") + QB734_VERSION + "\n");
    if (!options->sample_dir.empty()) {
        let_ending_signals_through(); // no account to tell: Ctrl+C ends it at once
        if (!write_sample(options->sample_dir, host::companion_program("qb734-module"), error)) return fail(error);
        const std::string dir = std::filesystem::absolute(options->sample_dir).lexically_normal().string();
        std::error_code unknown;
        std::string self = std::filesystem::read_symlink("/proc/self/exe", unknown).string();
        if (unknown) self = "qb734";
        put(stdout, "A sample utility disk is in " + dir + "/disk and its drive C: in " + dir +
                        "/drive_c.\nStart the utility there with\n  cd " + dir + "/disk\n  " + self + " --drive C=" + dir +
                        "/drive_c\nThe same as disk images, as a PC emulator keeps them: the utility floppy " + dir +
                        "/utility.img and the hard disk " + dir + "/drive_c.img (partition 1). Start on them with\n  " +
                        self + " --disk " + dir + "/utility.img --drive C=" + dir + "/drive_c.img\n");
        return 0;
    }
    if (!options->headless && (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))) {
        return fail("needs a terminal on standard input and output (or --headless)");
    }

    pc::KeyScript script;
    if (!options->keys_file.empty()) {
        std::string text;
        if (is_folder(options->keys_file)) return fail("the key script " + options->keys_file + " is a folder");
        // A FIFO or pipe may keep the read waiting for ever; nothing is made
        // yet, so an ending signal meanwhile simply ends the run. (A file's
        // read ends by itself, and a signal that came then is told.)
        struct stat st {};
        const bool may_wait = stat(options->keys_file.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
        if (may_wait) let_ending_signals_through();
        const bool read = read_file(options->keys_file, text);
        if (may_wait) sigprocmask(SIG_BLOCK, &held, nullptr);
        if (!read) return fail("cannot read the key script " + options->keys_file);
        script = pc::parse_key_script(text);
        if (!script.ok()) return fail(script.error);
    }
    if (!options->dump_file.empty() && !dump_can_be_created(options->dump_file, error)) return fail(error);
    // A dry run works on private copies of the images and overlays of the
    // folders, kept in a private folder removed at the end (or, after a
    // signal, by the next dry run).
    std::string private_copies;
    if (options->dry_run) {
        const std::optional<std::string> folder = dos::make_private_folder("dryrun");
        if (!folder) return fail(std::string("cannot make a private folder for the dry run: ") + std::strerror(errno));
        private_copies = *folder;
    }
    const auto remove_private_copies = [&] {
        std::error_code ignored;
        if (!private_copies.empty()) std::filesystem::remove_all(private_copies, ignored);
    };
    if (!dos::configure_drives(options->drives, error, {options->force, options->disk, private_copies})) {
        remove_private_copies();
        return fail(error);
    }
    for (const std::string& notice : dos::take_start_notices()) say_error(host::for_stderr(notice));
    // One writer per drive C:, for the whole run and every program it starts
    // (a dry run's private copy or overlay has no other).
    if (const dos::DriveLock lock = options->dry_run ? dos::DriveLock::held : dos::lock_drive_for_run('C', error);
        lock == dos::DriveLock::in_use) {
        return fail(error + "; wait until it has ended");
    } else if (lock == dos::DriveLock::unavailable) {
        say_error(error + "; going on without the lock");
    }
    if (const std::string notice = dos::set_default_comspec(host::companion_program("command.com")); !notice.empty())
        say_error(notice); // once, before the terminal is taken
    // What an earlier run made and could not remove, proved still its own.
    for (const std::string& line : dos::remove_files_left_before()) put(stderr, line);

    pc::reset();
    // Before curses starts, so that it leaves these signals to us. Headless
    // runs have no terminal to restore but the same files and child to see to.
    if (!options->quiet) host::keep_account_ready();
    pc::install_terminal_restore_on_signals(clean_up_and_tell);
    let_ending_signals_through();
    host::InstallAnswerDisplay* answers = nullptr;
    if (options->install) {
        auto display = std::make_unique<host::InstallAnswerDisplay>(
            host::InstallAnswers{options->install_dir, options->overwrite, options->backup_name, options->no_backup});
        answers = display.get();
        pc::set_display(std::move(display));
    } else if (options->headless) {
        pc::set_display(std::make_unique<pc::HeadlessDisplay>(std::deque<uint16_t>(script.keys.begin(), script.keys.end())));
    } else {
        try {
            pc::set_display(std::make_unique<pc::TerminalDisplay>(options->terminal_palette));
        } catch (const std::runtime_error& e) {
            return fail(e.what());
        }
        pc::set_counter_source(pc::monotonic_counter_source());
    }

    int status = 0;
    std::string message;
    try {
        program_main();
    } catch (const pc::ProgramExit& exit) {
        status = exit.status;
        message = exit.message;
    } catch (const std::exception& e) {
        status = 1;
        message = std::string("internal error: ") + e.what();
    }

    dos_close_all_streams();
    // A key script that ran out, or an internal error, may have left the program mid-way.
    dos::remove_held_temporary_files();
    // Disk images kept as raw copies meanwhile are renewed now, before the
    // account tells what was written.
    std::string unfinished;
    if (!dos::finish_drives(unfinished)) {
        if (!message.empty()) message += "\n";
        message += unfinished;
        if (status == 0) status = 1;
    }
    pc::present();
    pc::display()->shutdown();
    if (!options->dump_file.empty() && !pc::write_screen_dump(options->dump_file, error)) {
        say_error(error);
        if (status == 0) status = 1;
    }
    if (!message.empty()) say_error(host::for_stderr(message));
    for (const std::string& line : dos::left_file_lines()) put(stderr, line);
    if (answers != nullptr)
        for (const std::string& note : answers->notes()) say_error(note);
    // A run that started an installation says by its status whether the last one completed.
    if (status == 0 && dos::last_installation_incomplete()) status = install_incomplete_status;
    // The module's own files lost on its disk image: the run did not end as it should.
    const auto& journal = dos::journal();
    if (status == 0 && std::any_of(journal.begin(), journal.end(), [](const dos::JournalEntry& entry) {
            return entry.kind == dos::JournalEntry::Kind::program && !entry.troubles.empty();
        }))
        status = module_files_lost_status;
    host::drop_ready_account();
    if (!options->quiet) {
        std::string account = host::change_account(dos::journal(), describe_drive);
        if (options->dry_run) account = as_of_the_drives(account);
        put(stderr, host::for_stderr(account));
    }
    remove_private_copies();
    return status;
}
