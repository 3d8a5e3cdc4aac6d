#include "host/options.hpp"
#include "pc/key_words.hpp"

#include <string_view>

namespace host {

std::optional<Options> parse_options(int argc, const char* const* argv, std::string& error)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view name = arg;
        std::optional<std::string> inline_value;
        if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
            name = arg.substr(0, equals);
            inline_value = std::string(arg.substr(equals + 1));
        }
        auto flag = [&](bool& target) {
            if (inline_value) {
                error = "option " + std::string(name) + " takes no value";
                return false;
            }
            target = true;
            return true;
        };
        auto value = [&](std::string& target) {
            if (inline_value) {
                target = *inline_value;
            } else if (i + 1 < argc) {
                target = argv[++i];
            } else {
                error = "option " + std::string(name) + " needs a value";
                return false;
            }
            return true;
        };

        bool ok = true;
        if (name == "--help" || name == "-h") {
            ok = flag(options.help);
        } else if (name == "--version") {
            ok = flag(options.version);
        } else if (name == "--headless") {
            ok = flag(options.headless);
        } else if (name == "--keys") {
            ok = value(options.keys_file);
        } else if (name == "--dump") {
            ok = value(options.dump_file);
        } else if (name == "--drive") {
            std::string drive;
            ok = value(drive);
            if (ok) options.drives.push_back(drive);
        } else if (name == "--sample") {
            ok = value(options.sample_dir);
            if (ok && options.sample_dir.empty()) {
                error = "--sample needs a folder";
                ok = false;
            }
        } else if (name == "--palette") {
            std::string palette;
            ok = value(palette);
            if (ok && palette != "terminal" && palette != "vga") {
                error = "--palette takes terminal or vga, not \"" + palette + "\"";
                ok = false;
            }
            options.terminal_palette = palette == "terminal";
        } else if (!arg.starts_with("-")) {
            error = "unexpected argument \"" + std::string(arg) + "\": the utility takes none";
            ok = false;
        } else {
            error = "unknown option \"" + std::string(arg) + "\"";
            ok = false;
        }
        if (!ok) return std::nullopt;
    }
    if (!options.keys_file.empty() && !options.headless) {
        error = "--keys needs --headless";
        return std::nullopt;
    }
    return options;
}

std::string usage_text()
{
    std::string names;
    for (const pc::keys::NamedKey& key : pc::keys::named_keys()) names += (names.empty() ? "" : " ") + std::string(key.name);
    return R"(Usage: qb734 [OPTION]...
The set-up utility of the QB-734 expanded-memory board, run in this terminal on
a substitute PC. It installs the board's EMS driver on drive C: (the drive
folder of a PC emulator or a disk image) and starts the board's configuration
and testing module. Start it in the folder that holds the utility disk.

Options:
  --help             show this help and exit
  --version          show the version and exit
  --headless         run without a terminal: keys come from --keys, nothing is shown
  --keys FILE        the key script of a --headless run
  --dump FILE        write the screen to FILE at exit
  --drive L=DIR      drive L: (C to Y) is the host folder DIR; an empty DIR means
                     no drive L:. Repeatable; wins over QB734_DRIVE_L=DIR in the
                     environment. Without any, C: is
                     ${XDG_DATA_HOME:-~/.local/share}/qb734/drive_c
  --palette MODE     vga: the VGA's own colours (the default on terminals with
                     256 colours); terminal: the terminal's 16 colours
  --sample DIR       write a fresh sample utility disk (DIR/disk) and drive C:
                     (DIR/drive_c), say how to start there, and exit

Key scripts: tokens separated by white space; '#' starts a comment that runs to
the end of the line. A token is
  a key name (any case): )" +
           names + R"(
  Ctrl+X or Alt+X for a letter X, and Ctrl+[
  one printable character:  y  N  \
  a double-quoted string that types each of its characters:  "c:\qbmem"
  a raw BIOS key word (scan code and character):  0x1C0D
When a --headless run waits for a key after the script ran out, it ends with
status 3 ("key script ended"), after writing the dump.

Exit status: 0 when the utility ends; 2 for a bad option, key script or drive;
3 when the key script ran out.
)";
}

} // namespace host
