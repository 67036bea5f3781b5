#include "command_loop.hpp"

#include <string>

#include "diagnostics.hpp"
#include "tavro/LineReader.hpp"

namespace tapedeck {

void read_commands(int fd, capture::Sender<Command> commands) {
    tavro::readLines(
        fd,
        [&](std::string_view line) {
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (auto cmd = parseCommand(line)) (void)commands.trySend(std::move(*cmd));
            return true;
        },
        [] { logToStderr(std::string("[tapedeck] ") + tavro::kDroppedLineMessage); });
}

void run_command_loop(capture::Receiver<Command>& commands, CommandProcessor& processor) {
    for (;;) {
        std::optional<Command> cmd;
        switch (commands.recvFor(CommandProcessor::kIdleTick, cmd)) {
            case capture::Receiver<Command>::Status::Item:
                processor.handle(*cmd);
                break;
            case capture::Receiver<Command>::Status::Timeout:
                processor.idleTick();
                break;
            case capture::Receiver<Command>::Status::Closed:
                return;
        }
    }
}

}  // namespace tapedeck
