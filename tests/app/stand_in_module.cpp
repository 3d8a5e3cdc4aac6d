// Stands in for the configuration module in tests: records its arguments.
#include <fstream>

int main(int argc, char** argv)
{
    std::ofstream log("module.log", std::ios::app);
    log << "ran";
    for (int i = 1; i < argc; ++i) log << " [" << argv[i] << "]";
    log << "\n";
    return 7; // a status nobody reads
}
