/*
 * Turns the command line into an Options value, or into one error message and nullopt at the first
 * thing refused. A getopt_long loop stores each option and checks its value alone; then a leftover
 * word is refused, and last come the rules between options, which need the whole line read. Help
 * and version are only noted on the way, so a wrong option beside them is still an error. The help
 * text is put together separately, with the key names taken from the key table.
 */
#include "host/options.hpp"
#include "pc/key_words.hpp"

#include <algorithm>
#include <getopt.h>
#include <string_view>
#include <vector>

namespace host {

namespace {

// Starting at 256 keeps these codes apart from the characters getopt_long also returns: 'h', 'q',
// ':' and '?'.
enum LongOnly { HEADLESS = 256, KEYS, DUMP, DRIVE, SAMPLE, PALETTE, VERSION, DISK, FORCE, INSTALL, OVERWRITE, BACKUP, NO_BACKUP, DRY_RUN };

// The entry of nulls ends the table both for getopt_long and for the loop in refusal. With
// optional_argument, --install gets a value only when it is joined by '='.
constexpr option long_options[] = {
    {"help", no_argument, nullptr, 'h'},        {"version", no_argument, nullptr, VERSION},
    {"headless", no_argument, nullptr, HEADLESS}, {"keys", required_argument, nullptr, KEYS},
    {"dump", required_argument, nullptr, DUMP},   {"drive", required_argument, nullptr, DRIVE},
    {"palette", required_argument, nullptr, PALETTE}, {"sample", required_argument, nullptr, SAMPLE},
    {"quiet", no_argument, nullptr, 'q'},        {"disk", required_argument, nullptr, DISK},
    {"force", no_argument, nullptr, FORCE},      {"install", optional_argument, nullptr, INSTALL},
    {"overwrite", no_argument, nullptr, OVERWRITE}, {"backup", required_argument, nullptr, BACKUP},
    {"no-backup", no_argument, nullptr, NO_BACKUP}, {"dry-run", no_argument, nullptr, DRY_RUN},
    {nullptr, 0, nullptr, 0},
};

// What a field of the installation can take as typed: printable ASCII,
// and no longer than the field (its last position, counted from 0).
bool fits_field(const std::string& text, std::size_t last_position)
{
    // A last position of 55 allows 1 to 56 characters. Bytes from 0x80 up fail whether char is
    // signed (below the space) or unsigned (above 0x7F).
    return !text.empty() && text.size() <= last_position + 1 &&
           std::all_of(text.begin(), text.end(), [](char ch) { return ch > ' ' && ch < 0x7F; });
}

// "--name" of "--name=value" or "--name".
std::string_view option_name(std::string_view arg) { return arg.substr(0, arg.find('=')); }

// Why getopt_long refused arg: unknown, ambiguous, or a value given to a flag.
std::string refusal(std::string_view arg, int optopt_value)
{
    if (!arg.starts_with("--")) return "unknown option \"" + std::string(arg) + "\"";
    const std::string_view name = option_name(arg);
    // getopt_long leaves the option's code in optopt when a flag was given a value, and 0 when the
    // name is unknown or ambiguous: --quiet=1 arrives here with 'q'.
    if (optopt_value != 0) return "option " + std::string(name) + " takes no value";
    std::string candidates;
    for (const option* o = long_options; o->name; ++o) {
        // The same prefix rule as getopt_long's abbreviations; name starts with "--", so cutting
        // two characters is in range.
        if (std::string_view(o->name).starts_with(name.substr(2))) candidates += " --" + std::string(o->name);
    }
    // Each candidate brings its own leading space, so a space after position 0 means at least two:
    // --dr gives " --drive --dry-run".
    if (candidates.find(' ', 1) != std::string::npos) {
        return "option " + std::string(name) + " is ambiguous:" + candidates;
    }
    return "unknown option \"" + std::string(arg) + "\"";
}

} // namespace

std::optional<Options> parse_options(int argc, const char* const* argv, std::string& error)
{
    // getopt_long reorders its vector: work on a copy, and start it afresh.
    std::vector<std::string> storage(argv, argv + argc);
    // These pointers lead into storage, which must not grow or change from here on. getopt_long
    // reorders only the pointers; storage keeps the words in the order typed, which the hint about
    // --install below relies on.
    std::vector<char*> args;
    for (std::string& arg : storage) args.push_back(arg.data());
    args.push_back(nullptr);
    // Zero rather than 1 makes glibc's getopt_long drop what it remembers of an earlier scan, so
    // this function can be called again.
    optind = 0;
    // Keeps getopt_long from printing messages of its own: the caller gets them through error.
    opterr = 0;

    Options options;
    for (;;) {
        // The word this call starts from, needed to name a refused one. optind is still 0 before
        // the first call, when scanning starts at word 1.
        const int before = optind == 0 ? 1 : optind;
        // The leading colon in the short options makes a missing value come back as ':' instead of
        // '?', so that the two get different messages.
        const int option = getopt_long(argc, args.data(), ":hq", long_options, nullptr);
        if (option == -1) break;
        // A missing value and an empty one look the same in value; where the difference matters,
        // optarg itself is tested.
        const std::string value = optarg ? optarg : "";
        switch (option) {
        case 'h': options.help = true; break;
        case 'q': options.quiet = true; break;
        case VERSION: options.version = true; break;
        case HEADLESS: options.headless = true; break;
        case KEYS:
        case DUMP:
            // An empty name would read as the option left out: no script, or no dump.
            if (value.empty()) {
                error = option == KEYS ? "--keys needs a file" : "--dump needs a file";
                return std::nullopt;
            }
            (option == KEYS ? options.keys_file : options.dump_file) = value;
            break;
        // Kept as typed and in order, without a check here: the drives are worked out when they
        // are configured.
        case DRIVE: options.drives.push_back(value); break;
        case FORCE: options.force = true; break;
        // Plain --install leaves optarg null, skips the check and keeps install_dir empty, which
        // stands for the default directory. --install= has an empty value and is refused.
        case INSTALL:
            // The path field holds 56 characters; a longer path would be cut as it is typed.
            if (optarg != nullptr && !fits_field(value, 55)) {
                error = "--install=DIR takes a path of 1 to 56 printable characters without spaces";
                return std::nullopt;
            }
            options.install = true;
            options.install_dir = value;
            break;
        case OVERWRITE: options.overwrite = true; break;
        case BACKUP:
            // An empty name is refused too, so an empty backup_name later surely means that
            // --backup was not given.
            if (!fits_field(value, 43)) {
                error = "--backup takes a name of 1 to 44 printable characters without spaces";
                return std::nullopt;
            }
            options.backup_name = value;
            break;
        case NO_BACKUP: options.no_backup = true; break;
        case DRY_RUN: options.dry_run = true; break;
        case DISK:
            if (value.empty()) {
                error = "--disk needs a folder or a disk image";
                return std::nullopt;
            }
            options.disk = value;
            break;
        case SAMPLE:
            // An empty name would read as --sample left out, since main goes by whether sample_dir
            // is empty.
            if (value.empty()) {
                error = "--sample needs a folder";
                return std::nullopt;
            }
            options.sample_dir = value;
            break;
        case PALETTE:
            if (value != "terminal" && value != "vga") {
                error = "--palette takes terminal or vga, not \"" + value + "\"";
                return std::nullopt;
            }
            // Set either way, so the last --palette on the line wins.
            options.terminal_palette = value == "terminal";
            break;
        case ':': {
            // The option without its value is the last word, already stepped over, so it stands
            // just before optind. It is named as typed, abbreviated or not.
            const std::string_view arg = args[optind - 1] ? args[optind - 1] : "";
            error = "option " + std::string(arg.starts_with("--") ? option_name(arg) : arg) + " needs a value";
            return std::nullopt;
        }
        default: {
            // The refused word: the one getopt_long stepped over (a short option may sit inside a cluster).
            const std::string_view arg = args[optind > before ? optind - 1 : before];
            // In a cluster such as -hx only the refused letter is named, from optopt: "-x". A long
            // option needs the whole word, since refusal tells the cases apart by it.
            error = arg.starts_with("--") ? refusal(arg, optopt) : "unknown option \"-" + std::string(1, static_cast<char>(optopt)) + "\"";
            return std::nullopt;
        }
        }
    }
    // Words that are no options end up behind the options, whatever their place on the line; the
    // first of them is enough to refuse the run.
    if (optind < argc) {
        error = "unexpected argument \"" + std::string(args[optind]) + "\": the utility takes none";
        // getopt_long has moved the stray words to the end: find what stood before this one as typed.
        const auto typed = std::find(storage.begin() + 1, storage.end(), std::string(args[optind]));
        // The search began after the program's name, so a word found has one before it.
        const std::string_view before = typed != storage.end() ? std::string_view(*(typed - 1)) : "";
        // The hint is for --install c:\qb, where the folder is left over as a stray word;
        // abbreviations such as --inst count too. The length test keeps a bare "--" from passing
        // as an empty prefix.
        if (before.size() > 2 && before.starts_with("--") && std::string_view("install").starts_with(before.substr(2)))
            error += " (--install takes its DIR only joined to it: --install=" + std::string(args[optind]) + ")";
        return std::nullopt;
    }
    // This looks at --headless as typed, before --install turns it on below. So --install with
    // --keys alone stops here, and with --headless added it stops at the next check.
    if (!options.keys_file.empty() && !options.headless) {
        error = "--keys needs --headless";
        return std::nullopt;
    }
    if (options.install && !options.keys_file.empty()) {
        error = "--install answers the windows itself: it takes no --keys";
        return std::nullopt;
    }
    if (!options.install && (options.overwrite || !options.backup_name.empty() || options.no_backup)) {
        // One option is named even when several were given: --overwrite first, then --no-backup,
        // then --backup.
        error = std::string(options.overwrite ? "--overwrite" : options.no_backup ? "--no-backup" : "--backup") +
                " answers a window of --install: it needs --install";
        return std::nullopt;
    }
    if (options.no_backup && !options.backup_name.empty()) {
        error = "--backup and --no-backup answer the same question: give one";
        return std::nullopt;
    }
    // A dry run needs its keys chosen beforehand. Given with --keys it has passed the check above,
    // so --headless is there as well.
    if (options.dry_run && !options.install && options.keys_file.empty()) {
        error = "--dry-run needs --install or --keys";
        return std::nullopt;
    }
    // Without anything to answer the screens a headless run would only make
    // the default drive C: and stop.
    if (options.headless && options.keys_file.empty() && !options.install) {
        error = "--headless needs --keys FILE or --install, to answer the screens";
        return std::nullopt;
    }
    // Only now, after the checks that ask what was typed. It lets main skip its demand for a
    // terminal on standard input and output.
    if (options.install) options.headless = true;
    return options;
}

std::string usage_text()
{
    std::string names;
    // Joined by single spaces on one line, to fill the gap between the two halves of the text
    // below.
    for (const pc::keys::NamedKey& key : pc::keys::named_keys()) names += (names.empty() ? "" : " ") + std::string(key.name);
    // Raw text: backslashes and quotes print as they stand, and a closing parenthesis followed by
    // a quote would end it. The limits and exit statuses described are typed by hand, so a change
    // to the checks above or to main's status constants has to be made here too.
    return R"(Usage: qb734 [OPTION]...
The set-up utility of the QB-734 expanded-memory board, run in this terminal on
a substitute PC. It installs the board's EMS driver on drive C: (the drive
folder or disk image of a PC emulator) and starts the board's configuration
and testing module. Start it in the folder that holds the utility disk, or
name the disk with --disk.

Options:
  -h, --help         show this help and exit
  --version          show the version and exit
  --headless         run without a terminal: keys come from --keys (needed, but
                     for --install), nothing is shown
  --keys FILE        the key script of a --headless run
  --dump FILE        write the screen to FILE at exit
  --drive L=DIR      drive L: (C to Y) is the host folder DIR; an empty DIR means
                     no drive L:. Repeatable; wins over QB734_DRIVE_L=DIR in the
                     environment. Without any, C: is
                     ${XDG_DATA_HOME:-~/.local/share}/qb734/drive_c
  --drive L=IMAGE    drive L: is the FAT file system in the disk image IMAGE (a
                     regular file): a hard-disk image's first FAT primary
                     partition, or a floppy's whole volume; raw, or qcow2, VHD,
                     VHDX, VDI or VMDK through QEMU's tools (qemu-utils)
  --drive L=IMAGE:N  the same, primary partition N (1 to 4) of IMAGE
  --disk PATH        the utility disk is the folder or floppy image PATH instead
                     of the current directory
  --force            use a disk image although another program (an emulator
                     that is running) holds its lock
  --palette MODE     vga: the VGA's own colours (the default on terminals with
                     256 colours); terminal: the terminal's 16 colours
  --sample DIR       write a fresh sample utility disk (DIR/disk, and as a floppy
                     image DIR/utility.img) and drive C: (DIR/drive_c, and as a
                     hard-disk image DIR/drive_c.img) into DIR, a missing or
                     empty folder, say how to start there, and exit
  --install[=DIR]    install the drivers into DIR (the default c:\qbmem) without
                     a terminal: the same screens in the same order as for a
                     person, each window answered by what it asks: the
                     installation from the menu, DIR in the path field, the
                     questions from the options below, the completion, Exit
  --overwrite        with --install: drivers already in DIR are replaced
                     (without it, the run ends with status 4)
  --backup=NAME      with --install: an earlier C:\CONFIG.BAK is kept and the
                     old C:\CONFIG.SYS is backed up as NAME instead; NAME is a
                     full DOS path (--backup='c:\old.sys'); without an earlier
                     C:\CONFIG.BAK the backup is C:\CONFIG.BAK
  --no-backup        with --install: no new backup where one exists already
                     (without either, the earlier C:\CONFIG.BAK is replaced)
  --dry-run          with --install or --keys: work on a private view of drive
                     C:, tell what would have changed, and change no drive
  -q, --quiet        no account at the end of what was changed
Long options may be abbreviated where that is unambiguous, and take their value
as --opt=value or --opt value, but for --install, whose DIR is joined to it:
--install='c:\qb' (quoted, so that the shell keeps the backslash). "--" ends
the options.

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

While it runs, qb734 holds drive C: for itself (a lock on the folder, no file
on the drive): a second qb734 on the same drive is refused, and command.com
waits up to 2 seconds before a command that would change the drive, then
refuses it. A disk image is held the same way, with the locks PC emulators
take on their images (a flock on the whole file, and QEMU's byte locks): an
image that an emulator or another qb734 holds is refused, unless --force.

At the end qb734 tells on standard error which host folder or image drive C: was and
what it changed there (CONFIG.SYS rewritten, the backup, the directory and the
files copied), or that nothing was changed.

Exit status:
  0  the utility ended: the last installation completed, or none was started
  1  the terminal's input closed, an internal error, or --help or --version
     could not be written
  2  a bad option, key script, drive or disk image, --headless without --keys
     or --install, a drive or image in use by another qb734 or an emulator, or
     a --sample folder that is not empty
  3  the key script ran out
  4  an installation was started and the last one did not complete: the
     failure window, the drivers already there without --overwrite, or a
     window that --install has no answer for (its text on standard error)
  5  the configuration module, run from a utility disk that is an image, could
     not be started from its copy, or wrote files that could not be put back
     onto the image (each one is named on standard error)
A signal that ends qb734 ends it as that signal (a shell shows 128 plus its
number), once the terminal is restored.
)";
}

} // namespace host
