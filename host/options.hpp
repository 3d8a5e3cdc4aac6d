// The host program's own options; the DOS program reads no arguments.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace host {

struct Options {
    bool help = false;
    bool version = false;
    bool headless = false;
    std::string keys_file;
    std::string dump_file;
    std::vector<std::string> drives; // "L=DIR", in the order given
    std::string disk;                // --disk: the utility disk's folder or image; empty: the current directory
    bool force = false;              // use an image although another program holds it
    bool terminal_palette = false;
    bool quiet = false; // no account of what was changed at the end
    std::string sample_dir; // --sample: write a sample and stop
    bool install = false;   // --install: headless, each window answered from the options below
    std::string install_dir; // --install=DIR; empty: the path field's default
    bool overwrite = false;
    std::string backup_name; // --backup=NAME
    bool no_backup = false;
    bool dry_run = false;
};

// The options as GNU tools take them (getopt_long): unambiguous
// abbreviations, --opt=value or --opt value, and "--" ending the options.
// nullopt with a one-line reason in error for an unknown or ambiguous
// option, a missing value or a bad one.
std::optional<Options> parse_options(int argc, const char* const* argv, std::string& error);

std::string usage_text();

} // namespace host
