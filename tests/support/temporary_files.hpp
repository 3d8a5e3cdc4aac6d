// The short-lived files of the program (its self-test pair and the new
// CONFIG.SYS being assembled) and of the interpreter's copies, wherever they
// stand below a folder: none may outlive what made them.
#pragma once
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

inline std::vector<std::string> temporary_files_under(const std::filesystem::path& folder)
{
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::string name = it->path().filename().string();
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (name == "qb4rvx.8@z" || name == "qb8@z.m3q" || name == "qb8@z.m5q" || name.starts_with(".qbcopy-"))
            found.push_back(it->path().string());
    }
    return found;
}

} // namespace test_support
