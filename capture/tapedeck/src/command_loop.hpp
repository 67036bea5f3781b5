#pragma once
// The program around the processor: the standard-input reader and the command loop.
#include "capture/Channel.hpp"
#include "command.hpp"
#include "command_processor.hpp"

namespace tapedeck {

// Reads command lines from the descriptor until end of input or a read error; bad lines are dropped.
void read_commands(int fd, capture::Sender<Command> commands);

// Handles commands in arrival order; a wait of one idle tick without a command runs the watchdog.
// Returns when the channel closes.
void run_command_loop(capture::Receiver<Command>& commands, CommandProcessor& processor);

}  // namespace tapedeck
