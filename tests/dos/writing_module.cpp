// Stands in for a configuration module that saves its settings: writes, in
// its current directory, each file NAME=SIZE of its arguments, SIZE bytes.
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t equals = arg.find('=');
        if (equals == std::string::npos) return 2;
        std::ofstream(arg.substr(0, equals), std::ios::binary) << std::string(std::stoul(arg.substr(equals + 1)), 's');
    }
    return 0;
}
