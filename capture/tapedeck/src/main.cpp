// tapedeck: records the dictation microphone. JSON command lines on standard input, the audio frame
// stream (events and 16 kHz PCM16) on standard output, diagnostics on standard error.
#include "command_loop.hpp"
#include "coreaudio/AudioHost.hpp"
#include "tavro/ProgramStart.hpp"

#include <cstdlib>
#include <exception>
#include <thread>

int main() {
    using namespace tapedeck;
    // A closed standard output must show up as failed writes, not end the program.
    tavro::programStart();
    try {
        auto out = std::make_shared<StdoutWriter>(std::make_unique<FdSink>(1));
        auto [commandTx, commandRx] = capture::unboundedChannel<Command>();
        Services services{out, [] { return coreaudio::createSystemHost("tapedeck"); },
                          std::make_shared<SystemClock>(), logToStderr};
        {
            CommandProcessor processor(services);
            std::thread(read_commands, 0, std::move(commandTx)).detach();
            processor.warmUp();
            run_command_loop(commandRx, processor);
        }
    } catch (const std::exception& e) {
        logToStderr(std::string("[tapedeck] fatal: ") + e.what());
        std::_Exit(1);
    }
    // Threads of a released capture may still be finishing; leave without running static destructors.
    std::_Exit(0);
}
