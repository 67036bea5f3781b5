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
#include "tavro/OutputStall.hpp"
#include "tavro/StdoutWriter.hpp"

using namespace brimlight;

namespace {

void writeLine(const std::string& line) { tavro::stdoutProgress().writeAll(1, line + "\n"); }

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

void dispatch(NotchController& c, const CommandLine& cmd) {
    const std::string& w = cmd.word;
    const std::string& a = cmd.argument;
    if (w == "show") c.show();
    else if (w == "processing") c.processing();
    else if (w == "hide") c.hide();
    else if (w == "bars") c.setBars(parseLevels(a));
    else if (w == "icon") c.setIcon(decodeIcon(a));
    else if (w == "controls") c.setControls(parseFlag(a));
    else if (w == "cancelable") c.setCancelable(parseFlag(a));
    else if (w == "toast") c.showToast(a);
    else if (w == "paused") c.setPaused(parseFlag(a));
    else if (w == "idle") c.setIdle(parseFlag(a));
    else if (w == "idlebuttons") c.setIdleButtons(parseIdleButtons(a));
    else if (w == "menu") {
        if (auto p = splitIdAndList(a)) c.setMenu(p->first, p->second ? parseMenuRows(*p->second) : std::vector<MenuRow>{});
    } else if (w == "idletip") {
        if (auto p = splitIdAndList(a))
            c.setIdleTip(p->first, p->second ? parseTipSegments(*p->second) : std::vector<TipSegment>{});
    } else if (w == "quit") {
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
            if (cmd->word == "quit") tavro::endWhenOutputStalls("brimlight: ");
            loop.post([&c, &desktop, cmd = *cmd] {
                dispatch(c, cmd);
                desktop.noteCommandDispatched();
            });
            return true;
        },
        [] { tavro::writeStderrLine("brimlight: ", tavro::kDroppedLineMessage); });
    // The loop ends once the commands before the end have run; a host that no longer reads what
    // the loop writes would hold it in a write, and ends us instead.
    tavro::endWhenOutputStalls("brimlight: ");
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
    NotchController controller(*desktop, loop, logoPath, writeLine);
    std::thread reader([&] { readInput(loop, controller, *desktop); });
    reader.detach();  // blocks in read(); the process ends with the loop
    writeLine("ready");
    loop.run();
    std::fflush(stdout);
    ::_exit(0);
}
