// What the fuzz targets share: a scratch folder that goes away at the exit,
// host files as bytes, and a finding that stops the run with the input shown.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

namespace fs = std::filesystem;

// A fresh folder under $TMPDIR (or /tmp), removed when the fuzzer exits.
inline fs::path scratch_folder(const char* name)
{
    static fs::path made;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    made = fs::canonical(pattern);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(made, ignored);
    });
    return made;
}

inline void write_file(const fs::path& file, std::string_view bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        std::abort();
    }
}

inline std::string read_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// For a target that changes the current directory in LLVMFuzzerInitialize:
// libFuzzer's folders and artifact prefix given relative to where it was
// started become absolute first (it reads its arguments after that call).
inline void make_arguments_absolute(int* argc, char*** argv)
{
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    const std::string here = fs::current_path().string() + "/";
    bool prefix_given = false;
    for (int i = 0; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
            const std::string_view name = flag;
            if (arg.rfind(name, 0) == 0) {
                prefix_given = true;
                if (arg.size() == name.size() || arg[name.size()] != '/') arg.insert(name.size(), here);
            }
        }
        if (i > 0 && !arg.empty() && arg[0] != '-' && arg[0] != '/') arg = here + arg;
        texts.push_back(std::move(arg));
    }
    if (!prefix_given) texts.push_back("-artifact_prefix=" + here);
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    *argc = static_cast<int>(texts.size());
    *argv = pointers.data();
}

// Bytes as a C string literal would spell them, so that a finding can be read.
inline std::string quoted(std::string_view bytes)
{
    std::string out = "\"";
    for (const unsigned char ch : bytes) {
        if (ch == '\\' || ch == '"') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch >= 0x20 && ch < 0x7F) {
            out += static_cast<char>(ch);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", ch);
            out += escaped;
        }
    }
    return out + "\"";
}

// A property that does not hold: libFuzzer keeps the input as a crash file.
[[noreturn]] inline void finding(const char* what, std::string_view input, const std::string& detail = {})
{
    std::fprintf(stderr, "\nFINDING: %s\n  input:  %s\n", what, quoted(input).c_str());
    if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
    std::abort();
}

} // namespace fuzz
