// brimlight: the recording indicator at the top of the screen, driven by the host's command lines.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "LayoutConstants.hpp"
#include "LineProtocol.hpp"
#include "NotchController.hpp"
#include "appkit/Desktop.hpp"
#include "appkit/RunLoop.hpp"
#include "tavro/LineReader.hpp"
#include "tavro/HostOutput.hpp"
#include "tavro/StdoutWriter.hpp"

using namespace brimlight;

namespace {

void writeLine(const std::string& line) { tavro::stdoutOutput().write(1, line + "\n"); }

// "1" when some screen has a camera housing in its top edge.
int notchCheck(appkit::Desktop& desktop) {
    bool notch = false;
    for (const auto& s : desktop.screens())
        if (s.safeAreaTopInset > 0) {
            notch = true;
            break;
        }
    writeLine(notch ? "1" : "0");
    return 0;
}

void dispatch(NotchController& controller, const CommandLine& cmd) {
    const std::string& word = cmd.word;
    const std::string& argument = cmd.argument;
    if (word == "show") controller.show();
    else if (word == "processing") controller.processing();
    else if (word == "hide") controller.hide();
    else if (word == "bars") controller.setBars(parseLevels(argument));
    else if (word == "icon") controller.setIcon(decodeIcon(argument));
    else if (word == "controls") controller.setControls(parseFlag(argument));
    else if (word == "cancelable") controller.setCancelable(parseFlag(argument));
    else if (word == "toast") controller.showToast(argument);
    else if (word == "paused") controller.setPaused(parseFlag(argument));
    else if (word == "idle") controller.setIdle(parseFlag(argument));
    else if (word == "idlebuttons") controller.setIdleButtons(parseIdleButtons(argument));
    else if (word == "menu") {
        if (auto idAndList = splitIdAndList(argument))
            controller.setMenu(idAndList->first,
                               idAndList->second ? parseMenuRows(*idAndList->second) : std::vector<MenuRow>{});
    } else if (word == "idletip") {
        if (auto idAndList = splitIdAndList(argument))
            controller.setIdleTip(idAndList->first,
                                  idAndList->second ? parseTipSegments(*idAndList->second) : std::vector<TipSegment>{});
    } else if (word == "quit") {
        appkit::RunLoop::main()->terminate();
    }
}

// Lines end at LF or CRLF; a last line without one still counts. Through the shared bounded
// reader: a line longer than its bound is skipped without being kept, and said once on stderr.
void readInput(appkit::RunLoop& loop, NotchController& c, appkit::Desktop& desktop) {
    tavro::readLines(
        0,
        [&](std::string_view text) {
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            auto cmd = splitCommandLine(std::string(text));
            if (!cmd) return true;
            loop.post([&c, &desktop, cmd = *cmd] {
                dispatch(c, cmd);
                desktop.noteCommandDispatched();
            });
            return true;
        },
        [] { tavro::writeStderrLine("brimlight: ", tavro::kDroppedLineMessage); });
    // The loop ends once the commands before the end have run, their lines written however slowly
    // the host reads.
    loop.post([&loop] { loop.terminate(); });
}

}  // namespace

int main(int argc, char** argv) {
    assignLayoutConstants();
    appkit::RunLoop loop(appkit::Desktop::simulated());
    auto desktop = appkit::Desktop::open(loop);
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--detect") return notchCheck(*desktop);
    std::string logoPath = argc > 1 ? argv[1] : "";
    // A host that is gone, or an output that fails, ends the indicator, saying so.
    tavro::endWhenOutputLost("brimlight: ");
    NotchController controller(*desktop, loop, logoPath, writeLine);
    std::thread reader([&] { readInput(loop, controller, *desktop); });
    reader.detach();  // blocks in read(); the process ends with the loop
    writeLine("ready");
    loop.run();
    std::fflush(stdout);
    ::_exit(0);
}
