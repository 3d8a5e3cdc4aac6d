// TYPE: a file's text as it is, up to a Ctrl-Z.
#include "command/arguments.hpp"
#include "command/commands.hpp"
#include "command/console.hpp"
#include "command/matches.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace command {

int type_command(const Line& line)
{
    const auto params = parameters(line, 1, 1);
    if (!params) return 1;
    dos::PathError error = dos::PathError::none;
    const std::optional<std::string> host = dos::host_path((*params)[0], &error);
    if (error == dos::PathError::invalid_drive) {
        say("Invalid drive specification");
        return 1;
    }
    const int fd = host && is_regular(*host) ? open(host->c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        say("File not found - " + upper((*params)[0]));
        return 1;
    }
    char buffer[8192];
    int status = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) status = 1;
        if (got <= 0) break;
        const std::string_view chunk(buffer, static_cast<std::size_t>(got));
        const std::size_t end = chunk.find('\x1A');
        print(chunk.substr(0, end));
        if (end != std::string_view::npos) break;
    }
    close(fd);
    return status;
}

} // namespace command
