// voicetap: records the meeting microphone, with echo cancellation when the output can be heard.
// JSON commands on standard input; timed audio frames and capture events on standard output.
#include "voicetap.hpp"

#include "tavro/ProgramStart.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // A closed standard output must be a failed write (which ends us with status 0), not a signal.
    tavro::programStart();
    // A failed write ends the process at once, from inside the writer.
    static capture::FrameWriter writer({.label = "voicetap-stdout", .fd = 1, .dropAfterFailure = false,
                                        .onWriteFailure = [] { std::_Exit(0); }});
    static voicetap::Voicetap app(voicetap::parseOptions(args), writer);
    app.run();
}
