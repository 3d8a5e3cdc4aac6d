// A record of what the program had run for it: every interpreter line that
// run_command handed over and every program run_program started, with their
// exit statuses, in order. The host side reads it at the end to tell the
// person what was changed on the drives.
#pragma once
#include <string>
#include <vector>

namespace dos {

struct JournalEntry {
    // installation: one attempt of the installation, from its accepted
    // directory (text) to its end (status, see Outcome; why: what stopped it).
    // config_line: a line of CONFIG.SYS that the rewrite removes ("-...") or
    // adds ("+..."), told with the rewrite once it has been made.
    // note: what the program found and did without a line, told as it is.
    enum class Kind { command_line, program, renamed, installation, config_line, note };
    enum Outcome { completed = 0, failed = 1, declined = 2 };
    static constexpr int running = -2; // a line: handed over, its end not seen yet
    Kind kind = Kind::command_line;
    std::string text;      // the line as handed over, the program's DOS path, or "OLD NEW" of a rename
    int status = 0;        // exit status; -1: not started
    bool existed = true;   // a program: whether its file was there when it was asked for
    std::string host_path; // a program: the host file it named; a rename: the host folder
    bool found_whole = true; // a line: false when the caller's check of its result failed
    std::string why;         // a line that failed: the host's reason, when it is known; an installation: why it stopped;
                             // a program that was missing: why its file was not there
    bool replaces = false;   // a line: its destination was there before (a driver file overwritten)
    bool unchecked = false;  // a line: its result could not be read back to be checked
    // A program run from a disk image: why it could not be started from its
    // copy ("the folder A\LOOP leads back to A ..."), or with status >= 0 each
    // file it wrote that could not be put back onto the disk ("A.CFG: ...").
    std::vector<std::string> troubles;
    // A program that ran: the drive it ran on (its description). What it
    // wrote there by plain names is not followed, so not known.
    std::string ran_in;
};

// A file the program renamed itself (the module at its first start), once
// the rename has succeeded.
void journal_rename(const char* old_name, const char* new_name);

// A line handed over whose interpreter is running: its entry has the
// status running until journal_command_line gives the end of it.
void journal_command_started(const char* line);
// The interpreter of the line just started could not be started after all.
void journal_command_not_started(const char* line);
// Both give status back, so that a caller can record on its way out.
int journal_command_line(const char* line, int status);
int journal_program(const char* dos_path, int status);
// Gives the latest program entry the reason its file was not there (told
// with "it is missing").
void journal_program_reason(const std::string& why);
// Gives the latest program entry its troubles (see JournalEntry::troubles).
void journal_program_troubles(std::vector<std::string> troubles);
// The last program ran with its current directory on the drive described so.
void journal_program_ran_in(std::string folder);

// The caller checked what the line it handed over made, and found it not
// whole (a copy that exited 0 and yet holds other bytes, or went elsewhere):
// the latest entry of that line is marked, so that it is not told as done.
void journal_result_not_whole(const char* line);
// The caller could not read back what the line made (an I/O error): its
// result is not known, and is told so.
void journal_result_not_checked(const char* line);

// The host's reason for the latest entry of that line failing ("no space
// left on the drive"), told with it.
void journal_failure_reason(const char* line, const std::string& why);
// The latest entry of that line wrote over a file that was there before.
void journal_replaced_file(const char* line);

// One installation attempt: started once its directory is accepted, ended
// with its outcome (why: what stopped it, for the account). The entries
// between belong to it.
void journal_installation_started(const char* directory);
void journal_installation_ended(JournalEntry::Outcome outcome, const std::string& why = {});
// Whether an installation was started and the last one did not complete.
bool last_installation_incomplete();
void journal_config_line(char sign, const std::string& text);
void journal_note(const std::string& text);

// Called, in the ordinary flow of the program, after every change of the
// journal: the host keeps its account ready for an end by a signal.
using JournalListener = void (*)();
void set_journal_listener(JournalListener listener);

const std::vector<JournalEntry>& journal();
// Called after each entry is added (null: nobody), so that the host side can
// keep ready what a signal handler, which cannot build text, is to tell.

void clear_journal(); // test seam

} // namespace dos
