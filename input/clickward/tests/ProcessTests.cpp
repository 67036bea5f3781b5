// clickward run as the host runs it: the scripted tap double feeds it mouse events, windows of a
// private X server are its window list.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <memory>
#include <unistd.h>

#include "testsupport/ProcessDriver.hpp"
#include "testsupport/ScriptedTap.hpp"
#include "testsupport/XvfbServer.hpp"

using namespace tavro::testsupport;
using namespace std::chrono_literals;

namespace {

XvfbServer& xserver() {
    static XvfbServer server;
    return server;
}

// A mapped top-level window with a WM_CLASS, on its own connection.
class TestWindow {
public:
    TestWindow(const char* wmClass, int x, int y, unsigned w, unsigned h, bool above = false)
        : display_(XOpenDisplay(xserver().display().c_str())) {
        if (!display_) throw std::runtime_error("no display");
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, w, h, 0, 0, 0);
        XClassHint hint{const_cast<char*>("panel"), const_cast<char*>(wmClass)};
        XSetClassHint(display_, window_, &hint);
        if (above) {
            Atom state = XInternAtom(display_, "_NET_WM_STATE_ABOVE", False);
            XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<unsigned char*>(&state), 1);
        }
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    ~TestWindow() { XCloseDisplay(display_); }
    void unmap() {
        XUnmapWindow(display_, window_);
        XSync(display_, False);
    }

private:
    Display* display_;
    Window window_ = 0;
};

class Clickward {
public:
    explicit Clickward(bool withDisplay = true) : driver(binPath("clickward"), options(tap.path(), withDisplay)) {
        if (!tap.accept()) throw std::runtime_error("clickward did not connect: " + driver.stderrText());
        enabled = tap.readLine(5s);
    }
    static ProcessOptions options(const std::string& socket, bool withDisplay) {
        ProcessOptions o;
        o.env["TAVRO_EVENT_TAP_TEST_SOCKET"] = socket;
        o.env["DISPLAY"] = withDisplay ? std::optional<std::string>(xserver().display()) : std::nullopt;
        return o;
    }
    std::string outcome(const std::string& event) {
        if (!tap.send(event)) return "(send failed)";
        return tap.readLine(5s).value_or("(none)");
    }
    ScriptedTap tap;
    ProcessDriver driver;
    std::optional<std::string> enabled;
};

}  // namespace

TEST(ClickwardProcess, ClearsControlAndOptionFromLeftClicksAndReportsThem) {
    Clickward c;
    EXPECT_EQ(c.enabled, "enabled 1");
    EXPECT_EQ(c.driver.readLine(5s), "ready");
    EXPECT_EQ(c.driver.readLine(5s), "PANELS []");

    // Control-click: a plain left click.
    EXPECT_EQ(c.outcome("1 flags=0x40001 x=5 y=6"), "pass 1 0 0x1");
    EXPECT_EQ(c.driver.readLine(5s), "MOUSE DOWN");
    EXPECT_EQ(c.outcome("2 flags=0x40001"), "pass 2 0 0x1");
    EXPECT_EQ(c.driver.readLine(5s), "MOUSE UP");
    // Option-drag: no Option on the drag, no line for it.
    EXPECT_EQ(c.outcome("1 flags=0x80020"), "pass 1 0 0x20");
    EXPECT_EQ(c.outcome("6 flags=0x80020"), "pass 6 0 0x20");
    EXPECT_EQ(c.outcome("6 flags=0xC0000"), "pass 6 0 0x0");
    EXPECT_EQ(c.outcome("2 flags=0x80020"), "pass 2 0 0x20");
    EXPECT_EQ(c.driver.readLine(5s), "MOUSE DOWN");
    EXPECT_EQ(c.driver.readLine(5s), "MOUSE UP");
    // Command- and Shift-clicks keep their flags; other buttons are not the tap's.
    EXPECT_EQ(c.outcome("1 flags=0x1C0000"), "pass 1 0 0x100000");
    EXPECT_EQ(c.outcome("2 flags=0x20000"), "pass 2 0 0x20000");
    EXPECT_EQ(c.outcome("3 flags=0x40000"), "pass 3 0 0x40000");
    EXPECT_EQ(c.outcome("10 key=9 flags=0x40000"), "pass 10 9 0x40000");
    EXPECT_EQ(c.driver.readLine(5s), "MOUSE DOWN");
    EXPECT_EQ(c.driver.readLine(5s), "MOUSE UP");
    // A disabled tap is enabled again; the notice passes.
    EXPECT_EQ(c.outcome("4294967294"), "enabled 1");
    EXPECT_EQ(c.tap.readLine(5s), "pass 4294967294 0 0x0");
    EXPECT_EQ(c.driver.readLine(300ms), std::nullopt);

    c.driver.closeStdin();
    EXPECT_EQ(c.driver.wait(5s), 0);
}

TEST(ClickwardProcess, ReportsAccessibilityKeyboardPanelsWhenTheyChange) {
    Clickward c;
    ASSERT_EQ(c.driver.readLine(5s), "ready");
    ASSERT_EQ(c.driver.readLine(5s), "PANELS []");
    TestWindow other("Terminal", 0, 0, 200, 100);
    auto keyboard = std::make_unique<TestWindow>("Onboard", 100, 50, 300, 120);
    EXPECT_EQ(c.driver.readLine(5s), R"(PANELS [{"layer":0,"x":100,"y":50,"w":300,"h":120}])");
    TestWindow floating("AssistiveControl", 640, 500, 500, 180, true);
    EXPECT_EQ(c.driver.readLine(5s),
              R"(PANELS [{"layer":3,"x":640,"y":500,"w":500,"h":180},{"layer":0,"x":100,"y":50,"w":300,"h":120}])");
    keyboard->unmap();
    EXPECT_EQ(c.driver.readLine(5s), R"(PANELS [{"layer":3,"x":640,"y":500,"w":500,"h":180}])");
    EXPECT_EQ(c.driver.readLine(600ms), std::nullopt);  // unchanged: printed once
    c.driver.closeStdin();
    EXPECT_EQ(c.driver.wait(5s), 0);
}

TEST(ClickwardProcess, WithoutAWindowListThePanelsAreEmpty) {
    Clickward c(false);
    EXPECT_EQ(c.driver.readLine(5s), "ready");
    EXPECT_EQ(c.driver.readLine(5s), "PANELS []");
    EXPECT_EQ(c.outcome("1 flags=0x40000"), "pass 1 0 0x0");
    EXPECT_EQ(c.driver.readLine(5s), "MOUSE DOWN");
    c.driver.closeStdin();
    EXPECT_EQ(c.driver.wait(5s), 0);
}

TEST(ClickwardProcess, MissingInputDeviceAccessIsReportedAsAMissingPermission) {
    if (::access("/dev/uinput", W_OK) == 0) GTEST_SKIP() << "this machine gives access to /dev/uinput";
    ProcessOptions o;
    o.env["TAVRO_EVENT_TAP_TEST_SOCKET"] = std::nullopt;
    ProcessDriver driver(binPath("clickward"), o);
    EXPECT_EQ(driver.wait(10s), 1);
    const std::string err = driver.stderrText();
    EXPECT_EQ(err.rfind("clickward: failed to create event tap (missing Accessibility permission?)\nclickward: ", 0), 0u)
        << err;
    EXPECT_NE(err.find("/dev/uinput"), std::string::npos) << err;
    EXPECT_EQ(driver.readAll(2s), "");  // no "ready"
}

TEST(ClickwardProcess, AFailedTapIsReportedWhateverStandardInputIs) {
    for (bool closed : {false, true}) {
        ProcessOptions o;
        o.env["TAVRO_EVENT_TAP_TEST_SOCKET"] = "/nonexistent/tap.sock";
        std::unique_ptr<ProcessDriver> p;
        if (closed) {
            o.args = {"-c", "exec \"$0\" <&-", binPath("clickward")};
            p = std::make_unique<ProcessDriver>("/bin/sh", o);
        } else {
            o.stdinFromDevNull = true;  // already at its end
            p = std::make_unique<ProcessDriver>(binPath("clickward"), o);
        }
        EXPECT_EQ(p->wait(10s), 1) << "closed=" << closed;
        const std::string err = p->stderrText();
        EXPECT_EQ(err, "clickward: failed to create event tap (missing Accessibility permission?)\n"
                       "clickward: cannot connect to test tap socket /nonexistent/tap.sock: No such file or directory\n")
            << "closed=" << closed;
        EXPECT_EQ(p->readAll(2s), "");
    }
}

TEST(ClickwardProcess, ALostTapIsReportedAndEndsWithStatusOne) {
    Clickward c;
    EXPECT_EQ(c.driver.readLine(5s), "ready");
    c.tap.hangUp();  // as when every tapped device goes away
    EXPECT_EQ(c.driver.wait(5s), 1);
    EXPECT_EQ(c.driver.stderrText(), "clickward: event tap lost: the test tap's connection closed\n");
}
