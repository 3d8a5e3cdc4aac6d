// TYPE: a file's text as it is, up to a Ctrl-Z.
#include "command/arguments.hpp"
#include "command/commands.hpp"
#include "command/console.hpp"
#include "command/matches.hpp"
#include "dos/names/ascii.hpp"

namespace command {

int type_command(const Line& line)
{
    const auto params = parameters(line, 1, 1);
    if (!params) return 1;
    std::unique_ptr<dos::File> file;
    const dos::DosError error = dos::open_file((*params)[0], dos::OpenMode::read, file);
    if (error == dos::DosError::invalid_drive) {
        say(dos::message(error));
        return 1;
    }
    if (error == dos::DosError::io_error) {
        // There, but its data cannot be read (a damaged disk: a cluster chain
        // that loops or leaves the volume), as COPY says of it too.
        say("Read error - " + dos::upper_ascii((*params)[0]));
        return 1;
    }
    if (error != dos::DosError::none) {
        say("File not found - " + dos::upper_ascii((*params)[0]));
        return 1;
    }
    char buffer[8192];
    int status = 0;
    for (;;) {
        const long got = file->read(buffer, sizeof buffer);
        if (got < 0) status = 1;
        if (got <= 0) break;
        const std::string_view chunk(buffer, static_cast<std::size_t>(got));
        const std::size_t end = chunk.find('\x1A');
        print(chunk.substr(0, end));
        if (end != std::string_view::npos) break;
    }
    return status;
}

} // namespace command
