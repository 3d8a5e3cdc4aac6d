#include "command/console.hpp"

#include <cstdio>

namespace command {

void print_bytes(const void* data, std::size_t count)
{
    std::fwrite(data, 1, count, stdout);
}

void print(std::string_view text) { print_bytes(text.data(), text.size()); }

void say(std::string_view text)
{
    print(text);
    print("\r\n");
}

} // namespace command
