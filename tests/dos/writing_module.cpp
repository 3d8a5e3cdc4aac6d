// Stands in for a configuration module that saves its settings: writes, in
// its current directory, each file NAME=SIZE of its arguments, SIZE bytes.
// Started as the utility starts its module (no such arguments), it takes
// them from WRITING_MODULE_FILES, separated by spaces.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> files(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (const char* listed = std::getenv("WRITING_MODULE_FILES"); listed && files.size() <= 1) {
        files.clear();
        std::istringstream words(listed);
        for (std::string word; words >> word;) files.push_back(word);
    }
    for (const std::string& arg : files) {
        const std::size_t equals = arg.find('=');
        if (equals == std::string::npos) return 2;
        std::ofstream(arg.substr(0, equals), std::ios::binary) << std::string(std::stoul(arg.substr(equals + 1)), 's');
    }
    return 0;
}
