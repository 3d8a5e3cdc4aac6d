// The account at the end, told from the interpreter lines that ran: what
// counts as a change, what is the program's own scratch work, and failures.
#include "host/change_account.hpp"
#include "host/terminal_text.hpp"

#include <gtest/gtest.h>

namespace {

using dos::JournalEntry;
using Kind = JournalEntry::Kind;

JournalEntry line(const char* text, int status = 0) { return {Kind::command_line, text, status, true, {}, true, {}}; }
// A line that exited 0 whose result the installation checked and found wrong.
JournalEntry not_whole(const char* text) { return {Kind::command_line, text, 0, true, {}, false, {}}; }

std::optional<std::string> folders(char letter)
{
    if (letter == 'C') return std::string("the host folder /home/u/drive_c");
    if (letter == 'D') return std::string("the image /srv/hdd.img (partition 2)");
    return std::nullopt;
}

TEST(ChangeAccount, TellsChangesFromTheLinesThatRan)
{
    const std::string c = "qb734: drive C: is the host folder /home/u/drive_c\n";
    const struct {
        const char* name;
        std::vector<JournalEntry> journal;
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
         c + "qb734: nothing was changed\n"
             "qb734: this step failed: copy c:\\config.sys c:\\con (status 1)\n"},
        {"a driver copy that failed is not counted as copied",
         {line("copy qmm.sys c:\\qbmem\\qmm.sys ", 1), line("copy qmml.sys c:\\qbmem\\qmml.sys ")},
         c + "qb734: file QMML.SYS copied into C:\\QBMEM\n"
             "qb734: this step failed: copy qmm.sys c:\\qbmem\\qmm.sys (status 1)\n"},
        {"copies that exited 0 and were found not whole",
         {not_whole("copy c:\\config.sys c:\\qbmem"), not_whole("copy qmm.sys c:\\qbmem\\qmm.sys "),
          line("copy qmml.sys c:\\qbmem\\qmml.sys "), not_whole("copy c:\\qb4rvx.8@z  c:\\config.sys")},
         c + "qb734: file QMML.SYS copied into C:\\QBMEM\n"
             "qb734: this step failed: copy c:\\config.sys c:\\qbmem (its result was not found whole)\n"
             "qb734: this step failed: copy qmm.sys c:\\qbmem\\qmm.sys (its result was not found whole)\n"
             "qb734: this step failed: copy c:\\qb4rvx.8@z  c:\\config.sys (its result was not found whole)\n"},
        {"words split as the interpreter splits them: a switch names no file",
         {line("mkdir c:\\q/a"), line("copy qmm.sys c:\\q/a\\qmm.sys ", 1), line("md,c:\\r;"),
          line("copy/b qmm.sys c:\\r\\qmm.sys")},
         c + "qb734: directory C:\\Q made\n"
             "qb734: directory C:\\R made\n"
             "qb734: file QMM.SYS copied into C:\\R\n"
             "qb734: this step failed: copy qmm.sys c:\\q/a\\qmm.sys (status 1)\n"},
        {"a line still running when a signal ended the run",
         {line("mkdir c:\\qbmem"), line("copy qdisk.sys c:\\qbmem\\qdisk.sys ", JournalEntry::running)},
         c + "qb734: directory C:\\QBMEM made\n"
             "qb734: this step was under way when qb734 was ended: copy qdisk.sys c:\\qbmem\\qdisk.sys\n"},
        {"the module renamed at its first start",
         {{Kind::renamed, "QB734.EXE QB734.OVL", 0, true, "/disk", true, {}}},
         c + "qb734: QB734.EXE in /disk renamed QB734.OVL\n"},
        {"another drive named, one unmounted",
         {line("mkdir d:\\tools"), line("del e:\\x")},
         c + "qb734: drive D: is the image /srv/hdd.img (partition 2)\nqb734: drive E: was not mounted\n"
             "qb734: directory D:\\TOOLS made\nqb734: E:\\X deleted\n"},
        {"a module that could not start",
         {{Kind::program, "qb734.ovl", -1, false, "/disk/QB734.OVL", true, {}},
          {Kind::program, "qb734.ovl", 0, true, "/disk/QB734.OVL", true, {}}},
         c + "qb734: nothing was changed\n"
             "qb734: the configuration module /disk/QB734.OVL could not be started: it is missing\n"},
        {"a module's files that did not go back onto its image",
         {{Kind::program, "qb734.ovl", 0, true, "QB734.OVL in the image /f.img", true,
           {"A.CFG: Insufficient disk space", "SUB\\Z.CFG: Access denied"}}},
         c + "qb734: nothing was changed\n"
             "qb734: a file the configuration module QB734.OVL in the image /f.img wrote was not put back: "
             "A.CFG: Insufficient disk space\n"
             "qb734: a file the configuration module QB734.OVL in the image /f.img wrote was not put back: "
             "SUB\\Z.CFG: Access denied\n"},
        {"a module not started from a damaged image",
         {{Kind::program, "qb734.ovl", -1, true, "QB734.OVL in the image /f.img", true,
           {"the folder A\\LOOP leads back to A (cluster 3): the disk's folders loop"}}},
         c + "qb734: nothing was changed\n"
             "qb734: the configuration module QB734.OVL in the image /f.img was not started: "
             "the folder A\\LOOP leads back to A (cluster 3): the disk's folders loop\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(host::change_account(c.journal, folders), c.account) << c.name;
}

// The account names DOS files in code page 850: a terminal gets letters,
// never a raw byte above 7Fh (9Bh would start a control sequence).
TEST(ChangeAccount, ReachesATerminalInItsEncoding)
{
    const std::string account = host::change_account({line("mkdir c:\\caf\x82\x9b")}, folders);
    EXPECT_NE(host::code_page_for_terminal(account, true).find("C:\\CAFÉØ made"), std::string::npos)
        << host::code_page_for_terminal(account, true);
    EXPECT_NE(host::code_page_for_terminal(account, false).find("C:\\CAF?? made"), std::string::npos);
    EXPECT_EQ(host::code_page_for_terminal(account, true).find('\x9b'), std::string::npos);
}

} // namespace
