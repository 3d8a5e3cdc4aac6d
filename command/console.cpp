#include "command/console.hpp"

#include "command/code_page.hpp"

#include <cstdio>
#include <unistd.h>

namespace command {
namespace {

// Only a person's terminal is spoken to in its encoding: the bytes that go
// to a pipe (qb734 shows them on its own screen, as DOS would) stay the
// code page's.
bool to_terminal()
{
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

} // namespace

void print_bytes(const void* data, std::size_t count)
{
    if (to_terminal()) {
        const std::string text = for_terminal(std::string_view(static_cast<const char*>(data), count));
        std::fwrite(text.data(), 1, text.size(), stdout);
        return;
    }
    std::fwrite(data, 1, count, stdout);
}

void print(std::string_view text) { print_bytes(text.data(), text.size()); }

void say(std::string_view text)
{
    print(text);
    print("\r\n");
}

} // namespace command
