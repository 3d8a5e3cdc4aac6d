// Whole sessions on the sample disk, as a person goes through them in a real
// terminal: the module and back, and two installations, with drive C:
// checked byte for byte afterwards.
#include "dos/names/ascii.hpp"
#include "process.hpp"
#include "qb734_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using e2e::Qb734Session;
using e2e::shows;
using e2e::INSTALLED_CONFIG;
using e2e::on_the_sample;
using e2e::SAMPLE_CONFIG;
using e2e::SessionOptions;

#define REQUIRE_TMUX()                                                                                                 \
    if (!e2e::tmux_available()) GTEST_SKIP() << "tmux is not installed"


std::set<std::string> names_in(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}


} // namespace

TEST(SampleSession, ModuleRunsAndExitThenWarns)
{
    REQUIRE_TMUX();
    Qb734Session session(on_the_sample());
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU "));
    session.send_keys({"Enter"});
    ASSERT_TRUE(shows(session, 18, 9, "QB-734 Configuration and Memory Test Module")) << session.capture().row_text(9);
    session.send_text("x");
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU ")) << "back in the main menu";
    session.send_keys({"Down", "Down", "Enter"});
    ASSERT_TRUE(shows(session, 15, 14, "You have not installed the drivers yet."));
    session.send_text("y");
    EXPECT_EQ(session.wait_for_exit(), 0);

    const fs::path disk = session.folder() / "disk";
    EXPECT_TRUE(fs::exists(disk / "QB734.OVL")) << "renamed at the first launch";
    EXPECT_FALSE(fs::exists(disk / "qb734.exe"));
    EXPECT_EQ(names_in(session.folder() / "c"), std::set<std::string>{"CONFIG.SYS"}) << "the self-test left nothing";
}

TEST(SampleSession, TwoInstallationsThenDriveCByteForByte)
{
    REQUIRE_TMUX();
    Qb734Session session(on_the_sample());
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU "));

    // The first: Enter accepts c:\qbmem, any key closes the completion window.
    ASSERT_TRUE(e2e::install_to_default(session));

    // The second meets the driver files and the backup: overwrite, back up,
    // but under another name.
    session.send_keys({"Enter"});
    ASSERT_TRUE(shows(session, 12, 20, "c:\\qbmem"));
    session.send_keys({"Enter"});
    ASSERT_TRUE(shows(session, 28, 12, "Do you wish to overwrite existing"));
    session.send_text("y");
    ASSERT_TRUE(shows(session, 12, 14, "Do you wish to back up your old"));
    session.send_text("y");
    ASSERT_TRUE(shows(session, 14, 16, "Your old C:\\CONFIG.SYS will be copied to"));
    session.send_text("n");
    ASSERT_TRUE(shows(session, 16, 18, "c:\\config.bak"));
    for (int i = 0; i < 13; ++i) session.send_keys({"BSpace"});
    session.send_text("c:\\first.bak");
    ASSERT_TRUE(shows(session, 16, 18, "c:\\first.bak "));
    session.send_keys({"Enter"});
    ASSERT_TRUE(shows(session, 21, 6, "  File copying completed.  ")) << session.capture().row_text(6);
    session.send_keys({"Space"});
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU "));
    session.send_keys({"Down", "Enter"});
    EXPECT_EQ(session.wait_for_exit(), 0) << "Exit after an installation asks nothing";

    const fs::path c = session.folder() / "c";
    const fs::path disk = session.folder() / "disk";
    EXPECT_EQ(names_in(c), (std::set<std::string>{"CONFIG.SYS", "CONFIG.BAK", "FIRST.BAK", "QBMEM"}));
    EXPECT_EQ(scratch::read_file(c / "CONFIG.SYS"), INSTALLED_CONFIG);
    EXPECT_EQ(scratch::read_file(c / "CONFIG.BAK"), SAMPLE_CONFIG) << "the first backup, made without a question";
    EXPECT_EQ(scratch::read_file(c / "FIRST.BAK"), INSTALLED_CONFIG) << "the second backup, under the typed name";
    EXPECT_EQ(names_in(c / "QBMEM"), (std::set<std::string>{"QMM.SYS", "QDISK.SYS", "QSPOOL.EXE", "QMML.SYS"}));
    for (const char* name : {"qmm.sys", "qdisk.sys", "qspool.exe", "qmml.sys"}) {
        EXPECT_EQ(scratch::read_file(c / "QBMEM" / dos::upper_ascii(name)), scratch::read_file(disk / name)) << name;
    }
}

struct TypedDestination {
    const char* typed;
    const char* failure_line; // what the failure window says first; null when it completes
    std::string config_after;
    const char* drivers_in;   // host folder under drive C: ("" for its root); null: nowhere
};

// What a person types as the destination, and what the installation then
// says and leaves: a folder MD cannot make (it makes no parents) fails with
// CONFIG.SYS untouched; the root and a trailing backslash name one folder.
TEST(SampleSession, TypedDestinationsEndAsTheWindowSays)
{
    REQUIRE_TMUX();
    const TypedDestination cases[] = {
        {"c:\\nodir\\sub", "  the directory could not be made.", SAMPLE_CONFIG, nullptr},
        {"c:\\", nullptr, "device = c:\\qmm.sys \r\n" + SAMPLE_CONFIG, ""},
        {"c:\\drivers\\", nullptr, "device = c:\\drivers\\qmm.sys \r\n" + SAMPLE_CONFIG, "DRIVERS"},
    };
    for (const TypedDestination& c : cases) {
        SCOPED_TRACE(c.typed);
        Qb734Session session(on_the_sample());
        ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU "));
        ASSERT_TRUE(e2e::open_installation(session));
        for (int i = 0; i < 8; ++i) session.send_keys({"BSpace"});
        session.send_text(c.typed);
        session.send_keys({"Enter"});
        if (c.failure_line) {
            ASSERT_TRUE(shows(session, 17, 6, "  The installation failed:")) << session.capture().row_text(6);
            EXPECT_TRUE(shows(session, 17, 7, c.failure_line)) << session.capture().row_text(7);
        } else {
            ASSERT_TRUE(shows(session, 21, 6, "  File copying completed.  ")) << session.capture().row_text(6);
        }
        session.send_keys({"Space"});
        ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU "));
        session.send_keys({"Down", "Enter"});
        EXPECT_EQ(session.wait_for_exit(), c.failure_line ? 4 : 0) << "the status says whether it installed";

        const fs::path c_drive = session.folder() / "c";
        EXPECT_EQ(scratch::read_file(c_drive / "CONFIG.SYS"), c.config_after);
        if (c.drivers_in) {
            for (const char* name : {"qmm.sys", "qdisk.sys", "qspool.exe", "qmml.sys"}) {
                EXPECT_EQ(scratch::read_file(c_drive / c.drivers_in / dos::upper_ascii(name)), scratch::read_file(session.folder() / "disk" / name))
                    << name;
            }
        }
    }
}

// A stray control byte (a form feed where "\f" was meant) shows as garbage
// in man; groff's own warnings catch the rest of what renders wrong.
TEST(ManualPage, HoldsNoControlCharactersAndRendersWithoutWarnings)
{
    for (const char* page : {QB734_MANUAL_PAGE, QB734_COMMAND_MANUAL_PAGE}) {
        SCOPED_TRACE(page);
        const std::string text = scratch::read_file(page);
        ASSERT_FALSE(text.empty());
        std::size_t line = 1;
        for (const char ch : text) {
            const auto byte = static_cast<unsigned char>(ch);
            if (ch == '\n') ++line;
            EXPECT_FALSE((byte < 0x20 && ch != '\n' && ch != '\t') || byte == 0x7F)
                << "byte " << static_cast<int>(byte) << " on line " << line;
        }
        if (access("/usr/bin/groff", X_OK) != 0) continue; // the bytes alone, where groff is not installed
        const e2e::ProcessResult rendered = e2e::run_process({"/usr/bin/groff", "-man", "-ww", "-z", page});
        EXPECT_EQ(rendered.status, 0) << rendered.err;
        EXPECT_EQ(rendered.err, "");
    }
}

TEST(ManualPage, NamesEveryOptionOfTheHelp)
{
    const e2e::ProcessResult help = e2e::run_process({QB734_BINARY, "--help"});
    ASSERT_EQ(help.status, 0);
    const std::string manual = scratch::read_file(QB734_MANUAL_PAGE);
    ASSERT_FALSE(manual.empty());
    std::istringstream lines(help.out);
    std::string line;
    int options = 0;
    while (std::getline(lines, line)) {
        // "  --name ..." or "  -x, --name ..."
        std::size_t at = line.starts_with("  --") ? 4 : line.starts_with("  -") && line.find(", --") == 4 ? 8 : 0;
        if (at == 0) continue;
        const std::string option = line.substr(at, line.find_first_of(" =[", at) - at);
        ++options;
        std::string in_roff = "\\-\\-"; // every hyphen as roff writes a minus sign
        for (char ch : option) in_roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
        EXPECT_NE(manual.find(in_roff), std::string::npos) << "--" << option << " is not in the manual page";
    }
    EXPECT_GE(options, 9);
}
