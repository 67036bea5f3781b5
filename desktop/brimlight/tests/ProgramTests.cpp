// brimlight run as the host runs it, on a simulated 1512-wide screen with a 200-point notch and a
// 32-point menu bar: the test moves the pointer, presses the button and steps the virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "testsupport/ProcessDriver.hpp"
#include "testsupport/ScriptedTap.hpp"

using namespace tavro::testsupport;
using namespace std::chrono_literals;

namespace {

const char* kNotchScreen = "0,0,1512,982,top=32,notch=200";

class Brimlight {
public:
    explicit Brimlight(const std::string& screens = kNotchScreen) : driver(binPath("brimlight"), options(screens, control.path())) {
        if (!control.accept()) throw std::runtime_error("brimlight did not connect: " + driver.stderrText());
        ready = driver.readLine();
    }
    static ProcessOptions options(const std::string& screens, const std::string& socket) {
        ProcessOptions o;
        o.env["TAVRO_APPKIT_TEST_SCREENS"] = screens;
        o.env["TAVRO_APPKIT_TEST_SOCKET"] = socket;
        o.env["DISPLAY"] = std::nullopt;
        return o;
    }
    // Sends a command and waits until the program has run it.
    void cmd(const std::string& line) {
        driver.writeLine(line);
        ++sent;
        for (int i = 0; i < 2000; ++i) {
            auto reply = sim("sync");
            std::istringstream in(reply);
            std::string ok;
            long n = -1;
            in >> ok >> n;
            if (n >= sent) return;
        }
        FAIL() << "command not dispatched: " << line;
    }
    std::string sim(const std::string& line) {
        control.send(line);
        return control.readLine(5s).value_or("(none)");
    }
    void pointer(double x, double y) { sim("pointer " + std::to_string(x) + " " + std::to_string(y)); }
    void advance(double s) { sim("advance " + std::to_string(s)); }
    // Output already written: every line a command or step wrote precedes the control reply.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        while (auto l = driver.readLine(50ms)) out.push_back(*l);
        return out;
    }
    ScriptedTap control;
    ProcessDriver driver;
    std::optional<std::string> ready;
    long sent = 0;
};

using Lines = std::vector<std::string>;

// Panel 0 is the indicator; the popover comes second once made.
bool popoverVisible(Brimlight& b) {
    auto p = b.sim("panels");
    std::istringstream in(p);
    std::string word, vis, frame, mouse;
    in >> word >> vis >> frame >> mouse;
    return (in >> vis) && vis == "v";
}

// The stop and pause button centres with the default constants on this screen.
constexpr double kStopX = 934, kPauseX = 578, kButtonY = 964.5;

}  // namespace

TEST(BrimlightProgram, ReadyAndGeometryOnANotchedScreen) {
    Brimlight b;
    EXPECT_EQ(b.ready, "ready");
    b.pointer(100, 100);
    b.cmd("show");
    EXPECT_EQ(b.lines(), (Lines{"geom 602 0 308 35"}));
    b.cmd("show");  // visible already: no second line
    EXPECT_EQ(b.lines(), Lines{});
    b.cmd("controls 1");
    b.pointer(756, 970);
    b.advance(0.08);
    EXPECT_EQ(b.lines(), (Lines{"geom 554 0 404 35"}));
    b.pointer(100, 100);
    b.advance(0.08);
    EXPECT_EQ(b.lines(), (Lines{"geom 602 0 308 35"}));
    b.cmd("hide");
    b.advance(0.5);
    EXPECT_EQ(b.lines(), (Lines{"geom"}));
    b.cmd("hide");  // hidden: nothing at all
    EXPECT_EQ(b.lines(), Lines{});
}

TEST(BrimlightProgram, StopHoldToCancelAndPause) {
    Brimlight b;
    for (const char* c : {"show", "controls 1", "cancelable 1"}) b.cmd(c);
    b.pointer(756, kButtonY);  // over the pill: the controls slide out
    b.advance(0.08);
    b.pointer(kStopX, kButtonY);
    b.advance(0.08);
    b.lines();
    b.sim("press");
    b.advance(0.3);
    EXPECT_EQ(b.lines(), Lines{});
    b.sim("release");
    EXPECT_EQ(b.lines(), (Lines{"stop"}));
    b.sim("press");
    b.advance(0.5);
    EXPECT_EQ(b.lines(), (Lines{"cancel"}));
    b.sim("release");
    EXPECT_EQ(b.lines(), Lines{});
    // A hold ended by "cancelable 0" writes nothing.
    b.sim("press");
    b.cmd("cancelable 0");
    b.advance(0.6);
    b.sim("release");
    EXPECT_EQ(b.lines(), Lines{});
    // Hold-to-cancel off: "stop" at the press.
    b.sim("press");
    EXPECT_EQ(b.lines(), (Lines{"stop"}));
    b.sim("release");
    b.pointer(kPauseX, kButtonY);
    b.advance(0.08);
    b.sim("press");
    b.sim("release");
    b.sim("press");
    b.sim("release");
    EXPECT_EQ(b.lines(), (Lines{"pause", "pause"}));  // the host never answered "paused"
    b.cmd("paused 1");
    b.sim("press");
    EXPECT_EQ(b.lines(), (Lines{"resume"}));
}

TEST(BrimlightProgram, DraggingOffTheStopButtonEndsTheHoldSilently) {
    Brimlight b;
    for (const char* c : {"show", "controls 1", "cancelable 1"}) b.cmd(c);
    b.pointer(756, kButtonY);
    b.advance(0.08);
    b.pointer(kStopX, kButtonY);
    b.advance(0.08);
    b.sim("press");
    b.pointer(kStopX - 40, kButtonY);  // still over the pill, off the button
    b.advance(0.6);
    b.sim("release");
    auto lines = b.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "cancel"), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "stop"), 0);
}

TEST(BrimlightProgram, ProcessingWithdrawsTheControls) {
    Brimlight b;
    for (const char* c : {"show", "controls 1", "processing"}) b.cmd(c);
    b.pointer(756, kButtonY);
    b.advance(0.16);
    b.pointer(kStopX, kButtonY);
    b.sim("press");
    EXPECT_EQ(b.lines(), (Lines{"geom 602 0 308 35"}));
}

TEST(BrimlightProgram, ToastsAndTheHideShowRace) {
    Brimlight b;
    b.cmd("toast early");  // hidden: dropped
    EXPECT_FALSE(popoverVisible(b));
    b.cmd("show");
    b.cmd("toast first");
    EXPECT_TRUE(popoverVisible(b));
    b.advance(1.0);
    b.cmd("toast second");
    b.advance(1.0);
    EXPECT_TRUE(popoverVisible(b));  // 1.7 s counts from the second toast
    b.advance(0.8);
    EXPECT_FALSE(popoverVisible(b));
    b.cmd("toast third");
    b.cmd("hide");
    EXPECT_FALSE(popoverVisible(b));
    // "show" before the collapse ends: the old completion finds a newer token.
    b.advance(0.1);
    b.cmd("show");
    b.advance(1.0);
    auto panels = b.sim("panels");
    EXPECT_EQ(panels.rfind("panels v ", 0), 0u) << panels;
}

TEST(BrimlightProgram, IdlePillMenusAndButtons) {
    Brimlight b;
    b.pointer(100, 100);
    b.cmd("idlebuttons mic:mic.fill:menu,gear:gearshape");
    b.cmd("menu mic a\x01" "Alpha\x02-\x02" "b\x01" "Beta\x01" "disabled\x02" "c\x01" "Gamma");
    b.cmd("idle 1");
    EXPECT_EQ(b.lines(), (Lines{"geom 656 0 200 35"}));  // collapsed: notch-wide
    b.pointer(756, 970);
    b.advance(0.08);
    // Two buttons: one in each wing, each wing 46 wide.
    EXPECT_EQ(b.lines(), (Lines{"geom 610 0 292 35"}));
    // The left button's centre: wing left edge 756-100-46, centred.
    b.pointer(756 - 100 - 23, 964.5);
    b.advance(0.08);
    b.sim("press");
    b.sim("release");
    EXPECT_TRUE(popoverVisible(b));
    // Menu rows hang 8 below the pill's bottom (947): the first row starts 5 inside.
    b.pointer(756 - 100 - 23, 947 - 8 - 5 - 10);
    b.advance(0.08);
    b.sim("press");
    EXPECT_EQ(b.lines(), (Lines{"menupick mic a"}));
    EXPECT_FALSE(popoverVisible(b));
    b.pointer(756 + 100 + 23, 964.5);
    b.advance(0.08);
    b.sim("press");
    EXPECT_EQ(b.lines(), (Lines{"idle gear"}));
    b.cmd("idle 0");
    EXPECT_EQ(b.lines(), (Lines{"geom"}));
}

TEST(BrimlightProgram, EndOfInputEndsAfterTheQueuedCommands) {
    Brimlight b;
    b.driver.write("show\nhide\r\nshow");
    b.driver.closeStdin();
    EXPECT_EQ(b.driver.readAll(), "geom 602 0 308 35\n");
    EXPECT_EQ(b.driver.wait(), 0);
    EXPECT_EQ(b.driver.stderrText(), "");
}

// A 64 MiB line is skipped as it streams in, said once on stderr, and the next line is served: the
// reader keeps no more than its bound and does not rescan what it has.
TEST(BrimlightProgram, ALineBeyondTheBoundIsSkippedAndTheNextServed) {
    Brimlight b;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(b.driver.write("toast " + std::string(std::size_t{64} << 20, 'x') + "\nshow\n"));
    b.driver.closeStdin();
    EXPECT_EQ(b.driver.readAll(std::chrono::seconds(60)), "geom 602 0 308 35\n");
    EXPECT_EQ(b.driver.wait(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(b.driver.stderrText(), "brimlight: dropped an input line longer than 1048576 bytes\n");
}

TEST(BrimlightProgram, QuitAndNotchCheck) {
    {
        Brimlight b;
        b.driver.writeLine("show");
        b.driver.writeLine("quit");
        EXPECT_EQ(b.driver.wait(), 0);
    }
    struct Case {
        const char* screens;
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {kNotchScreen, {"--detect"}, "1\n"},
        {"0,0,1280,800;1280,0,1920,1080", {"/logo.png", "--detect"}, "0\n"},
        {"0,0,1280,800;1280,0,1512,982,top=32,notch=200", {"--detect"}, "1\n"},
    };
    for (const auto& c : cases) {
        ProcessOptions o;
        o.env["TAVRO_APPKIT_TEST_SCREENS"] = c.screens;
        o.args = c.args;
        ProcessDriver d(binPath("brimlight"), o);
        EXPECT_EQ(d.readAll(), c.out) << c.screens;
        EXPECT_EQ(d.wait(), 0);
    }
}

namespace {
// The popover's frame from a "panels" reply, or "" when it is hidden or not made yet.
std::string popoverFrame(Brimlight& b) {
    std::istringstream in(b.sim("panels"));
    std::string word, vis, frame, mouse;
    in >> word >> vis >> frame >> mouse;
    if (!(in >> vis >> frame) || vis != "v") return "";
    return frame;
}
}  // namespace

TEST(BrimlightProgram, TooltipsFollowTheHoveredIdleButton) {
    Brimlight b;
    b.pointer(100, 100);
    b.cmd("idlebuttons mic:mic.fill,gear:gearshape,info:circle");
    b.cmd("idletip mic \x01Microphone");
    b.cmd("idletip gear k\x01G\x02\x01settings");
    b.cmd("idle 1");
    b.pointer(756, 970);
    b.advance(0.08);
    EXPECT_EQ(popoverFrame(b), "");
    b.pointer(599, 964.5);  // the first left button
    b.advance(0.08);
    std::string first = popoverFrame(b);
    EXPECT_NE(first, "");
    b.pointer(633, 964.5);  // the second: the tooltip switches
    b.advance(0.08);
    std::string second = popoverFrame(b);
    EXPECT_NE(second, "");
    EXPECT_NE(second, first);
    b.pointer(896, 964.5);  // a button without a tooltip hides it
    b.advance(0.08);
    EXPECT_EQ(popoverFrame(b), "");
    b.pointer(599, 964.5);
    b.advance(0.08);
    EXPECT_NE(popoverFrame(b), "");
    b.cmd("idletip mic");  // removed; a showing tooltip is not refreshed
    b.pointer(100, 100);
    b.advance(0.08);
    EXPECT_EQ(popoverFrame(b), "");
    b.pointer(599, 964.5);
    b.advance(0.08);
    EXPECT_EQ(popoverFrame(b), "");
}

TEST(BrimlightProgram, ScreenChangesMoveTheIdlePillButNotTheRecordingPanel) {
    Brimlight b;
    b.pointer(100, 100);
    b.cmd("idle 1");
    EXPECT_EQ(b.lines(), (Lines{"geom 656 0 200 35"}));
    // A screen without notch data: notch width 120, and the status bar's 24 points as the menu bar.
    b.sim("screens 0,0,1920,1080,bar=0");
    EXPECT_EQ(b.lines(), (Lines{"geom 900 0 120 27"}));
    b.cmd("show");
    EXPECT_EQ(b.lines(), (Lines{"geom 846 0 228 27"}));
    // While recording the panel keeps its frame, even with the pointer on another screen now.
    b.pointer(2500, 970);
    b.sim("screens 0,0,1920,1080,bar=0;1920,0,1512,982,top=32,notch=200");
    b.advance(1);
    EXPECT_EQ(b.lines(), Lines{});
    b.cmd("hide");  // back to the idle pill, which shrinks to the notch
    b.advance(1);
    EXPECT_EQ(b.lines(), (Lines{"geom 900 0 120 27"}));
}

TEST(BrimlightProgram, TheGapAboveAnOpenMenuKeepsThePillOpen) {
    Brimlight b;
    b.pointer(100, 100);
    b.cmd("idlebuttons mic:mic.fill:menu,gear:gearshape");
    b.cmd("menu mic a\x01" "Alpha");
    b.cmd("idle 1");
    b.pointer(756, 970);
    b.advance(0.08);
    b.pointer(756 - 100 - 23, 964.5);
    b.advance(0.08);
    b.sim("press");
    b.sim("release");
    ASSERT_NE(popoverFrame(b), "");
    b.lines();
    // Beside the hover zone but over the menu's span, in the gap under the pill: still open.
    b.pointer(545, 940);
    b.advance(0.16);
    EXPECT_NE(popoverFrame(b), "");
    EXPECT_EQ(b.lines(), Lines{});
    // Outside both: the menu closes and the pill folds back to the notch.
    b.pointer(450, 940);
    b.advance(0.08);
    EXPECT_EQ(popoverFrame(b), "");
    EXPECT_EQ(b.lines(), (Lines{"geom 656 0 200 35"}));
}
