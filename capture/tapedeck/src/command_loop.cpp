#include "command_loop.hpp"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace tapedeck {

void read_commands(int fd, capture::Sender<Command> commands) {
    std::string buffer;
    char chunk[4096];
    auto deliver = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto cmd = parseCommand(line)) (void)commands.trySend(std::move(*cmd));
    };
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
            deliver(std::string_view(buffer).substr(start, nl - start));
        }
        buffer.erase(0, start);
    }
    // A last line without its line end still counts.
    if (!buffer.empty()) deliver(buffer);
}

void run_command_loop(capture::Receiver<Command>& commands, CommandProcessor& processor) {
    for (;;) {
        std::optional<Command> cmd;
        switch (commands.recvFor(CommandProcessor::kIdleTick, cmd)) {
            case capture::Receiver<Command>::Status::Item: processor.handle(*cmd); break;
            case capture::Receiver<Command>::Status::Timeout: processor.idleTick(); break;
            case capture::Receiver<Command>::Status::Closed: return;
        }
    }
}

}  // namespace tapedeck
