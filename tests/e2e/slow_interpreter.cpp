// Stands in for the command interpreter where a test must catch qb734 while
// the interpreter runs: the line that begins with QB734_TEST_SLOW_LINE waits
// (its pid written to QB734_TEST_SLOW_MARK first) until a signal ends it;
// every other line goes straight to the real interpreter.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* real = std::getenv("QB734_TEST_REAL_INTERPRETER");
    const char* slow = std::getenv("QB734_TEST_SLOW_LINE");
    const char* mark = std::getenv("QB734_TEST_SLOW_MARK");
    if (real == nullptr) return 127;
    std::string line;
    for (int i = 2; i < argc; ++i) line += (i > 2 ? " " : "") + std::string(argv[i]);
    if (slow != nullptr && mark != nullptr && line.rfind(slow, 0) == 0) {
        {
            std::ofstream pid_file(std::string(mark) + ".new");
            pid_file << getpid() << "\n";
        }
        std::rename((std::string(mark) + ".new").c_str(), mark);
        for (int i = 0; i < 600; ++i) pause(); // as long as it takes: a signal ends it
        return 1;
    }
    argv[0] = const_cast<char*>(real);
    execv(real, argv);
    return 127;
}
