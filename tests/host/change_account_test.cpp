// The account at the end, told from the interpreter lines that ran: what
// counts as a change, what is the program's own scratch work, and failures.
#include "host/change_account.hpp"
#include "host/terminal_text.hpp"

#include <gtest/gtest.h>

namespace {

using dos::JournalEntry;
using Kind = JournalEntry::Kind;

// Sets the three fields the other builders have in common; they call it and then add the one or
// two more that their case needs. Status 0 stands for success, so a step given no status is one
// that worked.
JournalEntry entry(Kind kind, std::string text, int status = 0)
{
    // Whatever is not set below keeps JournalEntry's default, and the expected accounts rest on
    // those defaults: a plain copy is told as done because found_whole, replaces and unchecked
    // were left alone.
    JournalEntry e;
    e.kind = kind;
    e.text = std::move(text);
    e.status = status;
    return e;
}
// The text is a whole command line, trailing blank included where it has one; the account drops
// that blank when it quotes the step. JournalEntry::running as the status means the line had not
// ended.
JournalEntry line(const char* text, int status = 0) { return entry(Kind::command_line, text, status); }
// A line that exited 0 whose result the installation checked and found wrong.
JournalEntry not_whole(const char* text)
{
    // The status stays 0, so found_whole alone turns this copy into a failed step. The account
    // then says "its result was not found whole" where it would otherwise give the status.
    JournalEntry e = line(text);
    e.found_whole = false;
    return e;
}
JournalEntry failed(const char* text, std::string why)
{
    // The reason follows the status in the account: with "read-only file system" the step is told
    // as "(status 1: read-only file system)", without a reason as "(status 1)".
    JournalEntry e = line(text, 1);
    e.why = std::move(why);
    return e;
}
// Status -1 is a module that did not start, 0 one that ran. For -1, existed being false gives the
// words "it is missing". host_path goes into the sentence as it stands, so it may also be a phrase
// such as "QB734.OVL in the image /f.img".
JournalEntry program(const char* text, int status, bool existed, const char* host_path)
{
    JournalEntry e = entry(Kind::program, text, status);
    e.existed = existed;
    e.host_path = host_path;
    return e;
}
// A program run from a disk image, with what kept it from starting or what it lost.
JournalEntry troubled(JournalEntry e, std::vector<std::string> troubles)
{
    // The entry comes by value, so a call of program can be wrapped directly. Its status decides
    // how the account reads the list: after 0 each trouble is a file that was not put back, one
    // line apiece; after -1 it is why the module was not started.
    e.troubles = std::move(troubles);
    return e;
}
// An installation attempt into directory, ended as outcome (running: not ended).
JournalEntry attempt(const char* directory, int outcome, std::string why = {})
{
    // For an installation the text is the directory and the status the outcome. The entry stands
    // in the journal before the lines of its attempt, yet already carries how the attempt ended:
    // the account puts a heading above the steps and the outcome below them.
    JournalEntry e = entry(Kind::installation, directory, outcome);
    e.why = std::move(why);
    return e;
}

// change_account asks this for the words behind "drive C: is". With nullopt the account says that
// the drive was not mounted.
std::optional<std::string> folders(char letter)
{
    if (letter == 'C') return std::string("the host folder /home/u/drive_c");
    if (letter == 'D') return std::string("the image /srv/hdd.img (partition 2)");
    if (letter == 0) return std::string("the host folder /disk"); // the utility disk
    return std::nullopt;
}

// Compares the whole text of each account, so a missing, extra or reordered line fails a case as
// much as a wrong word does.
TEST(ChangeAccount, TellsChangesFromTheLinesThatRan)
{
    // Where drive C is comes first in each expected account, even when nothing ran.
    const std::string c = "qb734: drive C: is the host folder /home/u/drive_c\n";
    // The closing line depends on where changes landed: "nothing was changed" when no step changed
    // anything, "nothing was changed on drive C:" when only another drive or the utility disk was
    // changed, and no such line once drive C was changed. Scratch files and a backup sent to NUL
    // do not count as changes. A failed step is reported but is no change either: the failed copy
    // to CON is still followed by "nothing was changed".
    const struct {
        const char* name;
        // The steps in the order they ran, which the account keeps. Neighbouring driver copies
        // into one directory are joined into a single line, and a copy that failed is left out of
        // it: QMM.SYS failing before QMML.SYS leaves "file QMML.SYS copied".
        std::vector<JournalEntry> journal;
        // Paths are expected as DOS stores them, in capitals and cut to 8.3: configuration.sys
        // becomes CONFIGUR.SYS and longfoldername LONGFOLD. A switch ends the word before it, so
        // mkdir c:\q/a made C:\Q. Command lines quoted for a failed step keep their own spelling.
        std::string account;
    } cases[] = {
        {"nothing ran", {}, c + "qb734: nothing was changed\n"},
        {"the self-test and the scratch file only",
         {line("copy c:\\qb8@z.m3q c:\\qb8@z.m5q"), line("del c:\\qb4rvx.8@z"), line("dir c:\\")},
         c + "qb734: nothing was changed\n"},
        {"a whole installation to the root",
         {line("copy c:\\config.sys c:\\config.bak"), line("copy c:\\qb4rvx.8@z  c:\\config.sys"),
          line("del c:\\qb4rvx.8@z"), line("copy qmm.sys c:\\qmm.sys "), line("copy qdisk.sys c:\\qdisk.sys ")},
         c + "qb734: C:\\CONFIG.SYS backed up as C:\\CONFIG.BAK\n"
             "qb734: C:\\CONFIG.SYS rewritten\n"
             "qb734: files QMM.SYS and QDISK.SYS copied into C:\\\n"},
        {"a backup that failed, under a typed name",
         {line("mkdir c:\\qbmem"), line("copy c:\\config.sys c:\\nodir\\x.bak", 1)},
         c + "qb734: directory C:\\QBMEM made\n"
             "qb734: this step failed: copy c:\\config.sys c:\\nodir\\x.bak (status 1)\n"},
        {"names as DOS stores them, cut to 8.3",
         {line("copy c:\\config.sys c:\\configuration.sys"), line("mkdir c:\\longfoldername")},
         c + "qb734: C:\\CONFIG.SYS backed up as C:\\CONFIGUR.SYS\n"
             "qb734: directory C:\\LONGFOLD made\n"},
        {"a backup onto a device keeps nothing",
         {line("copy c:\\config.sys c:\\nul"), line("copy c:\\config.sys c:\\nul.bak"),
          line("copy c:\\config.sys c:\\con", 1)},
         c + "qb734: this step failed: copy c:\\config.sys c:\\con (status 1)\n"
             "qb734: nothing was changed\n"},
        {"a driver copy that failed is not counted as copied",
         {line("copy qmm.sys c:\\qbmem\\qmm.sys ", 1), line("copy qmml.sys c:\\qbmem\\qmml.sys ")},
         c + "qb734: this step failed: copy qmm.sys c:\\qbmem\\qmm.sys (status 1)\n"
             "qb734: file QMML.SYS copied into C:\\QBMEM\n"},
        {"copies that exited 0 and were found not whole",
         {not_whole("copy c:\\config.sys c:\\qbmem"), not_whole("copy qmm.sys c:\\qbmem\\qmm.sys "),
          line("copy qmml.sys c:\\qbmem\\qmml.sys "), not_whole("copy c:\\qb4rvx.8@z  c:\\config.sys")},
         c + "qb734: this step failed: copy c:\\config.sys c:\\qbmem (its result was not found whole)\n"
             "qb734: this step failed: copy qmm.sys c:\\qbmem\\qmm.sys (its result was not found whole)\n"
             "qb734: file QMML.SYS copied into C:\\QBMEM\n"
             "qb734: this step failed: copy c:\\qb4rvx.8@z  c:\\config.sys (its result was not found whole)\n"},
        {"words split as the interpreter splits them: a switch names no file",
         {line("mkdir c:\\q/a"), line("copy qmm.sys c:\\q/a\\qmm.sys ", 1), line("md,c:\\r;"),
          line("copy/b qmm.sys c:\\r\\qmm.sys")},
         c + "qb734: directory C:\\Q made\n"
             "qb734: this step failed: copy qmm.sys c:\\q/a\\qmm.sys (status 1)\n"
             "qb734: directory C:\\R made\n"
             "qb734: file QMM.SYS copied into C:\\R\n"},
        {"a line still running when a signal ended the run",
         {line("mkdir c:\\qbmem"), line("copy qdisk.sys c:\\qbmem\\qdisk.sys ", JournalEntry::running)},
         c + "qb734: directory C:\\QBMEM made\n"
             "qb734: this step was under way when qb734 was ended: copy qdisk.sys c:\\qbmem\\qdisk.sys\n"},
        {"the module renamed at its first start",
         {[] {
             // A renamed entry packs the old and the new name into its text with a blank between
             // them; the account splits them and puts the folder from host_path behind the old
             // one.
             JournalEntry e = entry(Kind::renamed, "QB734.EXE QB734.OVL");
             // The rename is a change to the utility disk, so the account also says where that
             // disk is, in the words of folders(0).
             e.host_path = "/disk";
             return e;
         }()},
         c + "qb734: the utility disk is the host folder /disk\n"
             "qb734: QB734.EXE in /disk renamed QB734.OVL\n"
             "qb734: nothing was changed on drive C:\n"},
        {"another drive named, one unmounted",
         {line("mkdir d:\\tools"), line("del e:\\x")},
         c + "qb734: drive D: is the image /srv/hdd.img (partition 2)\nqb734: drive E: was not mounted\n"
             "qb734: directory D:\\TOOLS made\nqb734: E:\\X deleted\n"
             "qb734: nothing was changed on drive C:\n"},
        {"a module that could not start",
         {program("qb734.ovl", -1, false, "/disk/QB734.OVL"), program("qb734.ovl", 0, true, "/disk/QB734.OVL")},
         c + "qb734: the configuration module /disk/QB734.OVL could not be started: it is missing\n"
             "qb734: nothing was changed\n"},
        {"a module whose file the write-protected disk kept from being renamed",
         {[] {
             // The missing file is the one under the new name, since the rename did not happen.
             JournalEntry e = program("qb734.ovl", -1, false, "QB734.OVL in the image /f.img");
             // The account joins this on after "it is missing" and a semicolon, so the failed
             // rename explains the missing file.
             e.why = "QB734.EXE could not be renamed QB734.OVL: the utility disk is write-protected";
             return e;
         }()},
         c + "qb734: the configuration module QB734.OVL in the image /f.img could not be started: it is missing; "
             "QB734.EXE could not be renamed QB734.OVL: the utility disk is write-protected\n"
             "qb734: nothing was changed\n"},
        {"a module's files that did not go back onto its image",
         {troubled(program("qb734.ovl", 0, true, "QB734.OVL in the image /f.img"),
                   {"A.CFG: Insufficient disk space", "SUB\\Z.CFG: Access denied"})},
         c + "qb734: a file the configuration module QB734.OVL in the image /f.img wrote was not put back: "
             "A.CFG: Insufficient disk space\n"
             "qb734: a file the configuration module QB734.OVL in the image /f.img wrote was not put back: "
             "SUB\\Z.CFG: Access denied\n"
             "qb734: nothing was changed\n"},
        {"a module not started from a damaged image",
         {troubled(program("qb734.ovl", -1, true, "QB734.OVL in the image /f.img"),
                   {"the folder A\\LOOP leads back to A (cluster 3): the disk's folders loop"})},
         c + "qb734: the configuration module QB734.OVL in the image /f.img was not started: "
             "the folder A\\LOOP leads back to A (cluster 3): the disk's folders loop\n"
             "qb734: nothing was changed\n"},
    };
    // Inside the loop c is the case and hides the drive C line of the same name. EXPECT_EQ lets
    // the remaining cases run after one has failed.
    for (const auto& c : cases) EXPECT_EQ(host::change_account(c.journal, folders), c.account) << c.name;
}

// Each installation told in turn, in the order of its steps: what it did,
// why a step failed, where it stopped and what it left.
TEST(ChangeAccount, TellsEachInstallationInTurn)
{
    const std::string c = "qb734: drive C: is the host folder /home/u/drive_c\n";
    JournalEntry replacing = line("copy qmm.sys c:\\qbmem\\qmm.sys ");
    // The copy is told like any other, with a note that the old bytes are gone. The note is
    // expected twice: in the step's own line and in the list of what the attempt left.
    replacing.replaces = true;
    JournalEntry unchecked = line("copy c:\\qb4rvx.8@z  c:\\config.sys");
    // The status stays 0, so the step has neither failed nor been confirmed. It gets wording of
    // its own and is left out of what the attempt left.
    unchecked.unchecked = true;
    // The config_line entries come before the copy over CONFIG.SYS but are told only below its
    // "rewritten" line, with their blanks kept. On the full drive that copy never ran, and in the
    // unchecked case it was not confirmed, so neither account shows the +device line. Attempts are
    // numbered from 1 in journal order, failed and declined ones included.
    const struct {
        const char* name;
        // An attempt entry owns the entries behind it, up to the next attempt.
        std::vector<JournalEntry> journal;
        // An attempt that did not complete ends with "It changed nothing." or with "It left:" and
        // its changes again, joined by semicolons. Its reason may come with or without a full
        // stop; the account shows exactly one.
        std::string account;
    } cases[] = {
        {"a failed attempt, then one that completed",
         {attempt("c:\\drivers\\qb", JournalEntry::failed, "the directory could not be made. The host's reason: the folder above it is missing."),
          failed("mkdir c:\\drivers\\qb", "the folder above it is missing"),
          attempt("c:\\qb", JournalEntry::completed), line("mkdir c:\\qb"), line("copy c:\\config.sys c:\\config.bak"),
          line("copy qmm.sys c:\\qb\\qmm.sys "), line("copy qmml.sys c:\\qb\\qmml.sys "),
          entry(Kind::config_line, "-DEVICE=C:\\QB\\QMM.SYS /FRAME=D000"), entry(Kind::config_line, "+device = c:\\qb\\qmm.sys "),
          line("copy c:\\qb4rvx.8@z  c:\\config.sys"), line("del c:\\qb4rvx.8@z")},
         c + "qb734: installation 1, into C:\\DRIVERS\\QB:\n"
             "qb734: this step failed: mkdir c:\\drivers\\qb (status 1: the folder above it is missing)\n"
             "qb734: installation 1 stopped: the directory could not be made. The host's reason: the folder above it is missing. "
             "It changed nothing.\n"
             "qb734: installation 2, into C:\\QB:\n"
             "qb734: directory C:\\QB made\n"
             "qb734: C:\\CONFIG.SYS backed up as C:\\CONFIG.BAK\n"
             "qb734: files QMM.SYS and QMML.SYS copied into C:\\QB\n"
             "qb734: C:\\CONFIG.SYS rewritten\n"
             "qb734:   -DEVICE=C:\\QB\\QMM.SYS /FRAME=D000\n"
             "qb734:   +device = c:\\qb\\qmm.sys \n"
             "qb734: installation 2 completed\n"},
        {"a read-only drive: nothing changed, and why",
         {attempt("c:\\qbmem", JournalEntry::failed, "the directory could not be made. The host's reason: read-only file system."),
          failed("mkdir c:\\qbmem", "read-only file system")},
         c + "qb734: installation 1, into C:\\QBMEM:\n"
             "qb734: this step failed: mkdir c:\\qbmem (status 1: read-only file system)\n"
             "qb734: installation 1 stopped: the directory could not be made. The host's reason: read-only file system. "
             "It changed nothing.\n"
             "qb734: nothing was changed\n"},
        {"a full drive after the backup: what the attempt left",
         {attempt("c:\\qbmem", JournalEntry::failed, "the driver file QMM.SYS could not be copied. The host's reason: no space left on the drive."),
          line("mkdir c:\\qbmem"), line("copy c:\\config.sys c:\\config.bak"),
          entry(Kind::config_line, "+device = c:\\qbmem\\qmm.sys "), failed("copy qmm.sys c:\\qbmem\\qmm.sys ", "no space left on the drive"),
          line("del c:\\qb4rvx.8@z")},
         c + "qb734: installation 1, into C:\\QBMEM:\n"
             "qb734: directory C:\\QBMEM made\n"
             "qb734: C:\\CONFIG.SYS backed up as C:\\CONFIG.BAK\n"
             "qb734: this step failed: copy qmm.sys c:\\qbmem\\qmm.sys (status 1: no space left on the drive)\n"
             "qb734: installation 1 stopped: the driver file QMM.SYS could not be copied. The host's reason: no space left on "
             "the drive. It left: directory C:\\QBMEM made; C:\\CONFIG.SYS backed up as C:\\CONFIG.BAK.\n"},
        {"drivers overwritten, and a rewrite that could not be checked",
         {attempt("c:\\qbmem", JournalEntry::failed, "could not be checked"), replacing,
          entry(Kind::config_line, "+device = c:\\qbmem\\qmm.sys "), unchecked},
         c + "qb734: installation 1, into C:\\QBMEM:\n"
             "qb734: file QMM.SYS copied into C:\\QBMEM (QMM.SYS was there before and replaced; the old bytes are not kept)\n"
             "qb734: this step could not be checked: copy c:\\qb4rvx.8@z  c:\\config.sys (its result could not be read back)\n"
             "qb734: installation 1 stopped: could not be checked. It left: file QMM.SYS copied into C:\\QBMEM (QMM.SYS was "
             "there before and replaced; the old bytes are not kept).\n"},
        {"declined, and one under way when a signal ended the run",
         {attempt("c:\\qbmem", JournalEntry::declined, "the drivers are already in C:\\QBMEM, not overwritten"),
          attempt("c:\\qb", JournalEntry::running), line("mkdir c:\\qb"),
          line("copy qdisk.sys c:\\qb\\qdisk.sys ", JournalEntry::running)},
         c + "qb734: installation 1, into C:\\QBMEM:\n"
             "qb734: installation 1 not done: the drivers are already in C:\\QBMEM, not overwritten. It changed nothing.\n"
             "qb734: installation 2, into C:\\QB:\n"
             "qb734: directory C:\\QB made\n"
             "qb734: this step was under way when qb734 was ended: copy qdisk.sys c:\\qb\\qdisk.sys\n"
             "qb734: installation 2 was under way when qb734 was ended. It left: directory C:\\QB made.\n"},
    };
    // The closing "nothing was changed" needs every attempt to have changed nothing, as on the
    // read-only drive. One attempt's own "It changed nothing." does not bring it.
    for (const auto& c : cases) EXPECT_EQ(host::change_account(c.journal, folders), c.account) << c.name;
}

// The account names DOS files in code page 850: a terminal gets letters,
// never a raw byte above 7Fh (9Bh would start a control sequence).
TEST(ChangeAccount, ReachesATerminalInItsEncoding)
{
    // In code page 850, 82h is é and 9Bh is ø. The account puts the name in capitals, which are
    // other bytes in that page, 90h and 9Dh.
    const std::string account = host::change_account({line("mkdir c:\\caf\x82\x9b")}, folders);
    // With true the text comes out as UTF-8, so the two letters themselves are expected.
    EXPECT_NE(host::code_page_for_terminal(account, true).find("C:\\CAFÉØ made"), std::string::npos)
        << host::code_page_for_terminal(account, true);
    // With false each of the two letters becomes one question mark.
    EXPECT_NE(host::code_page_for_terminal(account, false).find("C:\\CAF?? made"), std::string::npos);
    // UTF-8 has bytes above 7Fh as well: É is C3 89 and Ø is C3 98. Neither contains 9Bh, so
    // finding it here would mean that a byte had passed through raw.
    EXPECT_EQ(host::code_page_for_terminal(account, true).find('\x9b'), std::string::npos);
}

} // namespace
