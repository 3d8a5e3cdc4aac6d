// Stands in for the command interpreter where a test must catch qb734 while
// the interpreter runs: the line that begins with QB734_TEST_SLOW_LINE waits
// (its pid written to QB734_TEST_SLOW_MARK first) until a signal ends it;
// every other line goes straight to the real interpreter. With
// QB734_TEST_SLOW_FINISHES set, the signal does not end the held line: it is
// then carried out by the real interpreter, as a step that must not be left
// half done would be.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t signalled = 0;
void note_signal(int) { signalled = 1; }
} // namespace

int main(int argc, char** argv)
{
    const char* real = std::getenv("QB734_TEST_REAL_INTERPRETER");
    const char* slow = std::getenv("QB734_TEST_SLOW_LINE");
    const char* mark = std::getenv("QB734_TEST_SLOW_MARK");
    if (real == nullptr) return 127;
    std::string line;
    for (int i = 2; i < argc; ++i) line += (i > 2 ? " " : "") + std::string(argv[i]);
    if (slow != nullptr && mark != nullptr && line.rfind(slow, 0) == 0) {
        if (std::getenv("QB734_TEST_SLOW_FINISHES") != nullptr)
            for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal_number, note_signal);
        {
            std::ofstream pid_file(std::string(mark) + ".new");
            pid_file << getpid() << "\n";
        }
        std::rename((std::string(mark) + ".new").c_str(), mark);
        if (std::getenv("QB734_TEST_SLOW_FINISHES") == nullptr) {
            for (int i = 0; i < 600; ++i) pause(); // as long as it takes: a signal ends it
            return 1;
        }
        while (!signalled) pause();
    }
    argv[0] = const_cast<char*>(real);
    execv(real, argv);
    return 127;
}
