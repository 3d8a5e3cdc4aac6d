// Stands in for the command interpreter in the install tests: appends the
// line it was given after "/c" to the file named by QB734_TEST_COMMAND_LOG,
// then becomes the real interpreter (QB734_TEST_REAL_INTERPRETER) with the
// same arguments, so the command still does its work. A line that begins
// with QB734_TEST_REFUSE_LINE is noted but not carried out, as by an
// interpreter that fails at it; one that begins with QB734_TEST_PRETEND_LINE
// is noted and answered with status 0, as by one that says it did the work.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* log_name = std::getenv("QB734_TEST_COMMAND_LOG");
    if (log_name != nullptr && argc >= 3 && std::strcmp(argv[1], "/c") == 0) {
        if (std::FILE* log = std::fopen(log_name, "ab")) {
            for (int i = 2; i < argc; ++i) {
                if (i > 2) std::fputc(' ', log);
                std::fputs(argv[i], log);
            }
            std::fputc('\n', log);
            std::fclose(log);
        }
    }
    const char* refused = std::getenv("QB734_TEST_REFUSE_LINE");
    if (refused != nullptr && argc >= 3 && std::strncmp(argv[2], refused, std::strlen(refused)) == 0) return 1;
    const char* pretended = std::getenv("QB734_TEST_PRETEND_LINE");
    if (pretended != nullptr && argc >= 3 && std::strncmp(argv[2], pretended, std::strlen(pretended)) == 0) return 0;
    const char* real = std::getenv("QB734_TEST_REAL_INTERPRETER");
    if (real == nullptr) return 127;
    argv[0] = const_cast<char*>(real);
    execv(real, argv);
    std::perror(real);
    return 127;
}
