// brimlight on a private X server: the pill is really drawn at the top centre, and its window never
// takes the input focus, not even when clicked.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>
#include <thread>

#include "PopoverView.hpp"
#include "appkit/Desktop.hpp"
#include "appkit/RunLoop.hpp"
#include "testsupport/EnvGuard.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "testsupport/XvfbServer.hpp"

using namespace tavro::testsupport;
using namespace std::chrono_literals;

namespace {

struct Pixel {
    unsigned r, g, b;
};

class TestScreen {
public:
    explicit TestScreen(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
        if (!dpy_) throw std::runtime_error("no display");
        // A white desktop, so the black pill shows against it.
        Window root = DefaultRootWindow(dpy_);
        XSetWindowBackground(dpy_, root, WhitePixel(dpy_, DefaultScreen(dpy_)));
        XClearWindow(dpy_, root);
        XSync(dpy_, False);
    }
    ~TestScreen() { XCloseDisplay(dpy_); }
    Pixel at(int x, int y) {
        XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, 1, 1, AllPlanes, ZPixmap);
        unsigned long p = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        return {static_cast<unsigned>((p >> 16) & 0xff), static_cast<unsigned>((p >> 8) & 0xff),
                static_cast<unsigned>(p & 0xff)};
    }
    bool waitFor(std::function<bool()> cond) {
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            if (cond()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return cond();
    }
    Window focus() {
        Window w;
        int revert;
        XGetInputFocus(dpy_, &w, &revert);
        return w;
    }
    Window windowOf(const std::string& wmClass) {
        Window root, parent, *children = nullptr, found = 0;
        unsigned n = 0;
        XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &n);
        for (unsigned i = 0; i < n && !found; ++i) {
            XClassHint hint{};
            if (XGetClassHint(dpy_, children[i], &hint)) {
                if (hint.res_class && wmClass == hint.res_class) found = children[i];
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        if (children) XFree(children);
        return found;
    }
    // Mapped top-level windows of a class, with their frames.
    std::vector<XRectangle> framesOf(const std::string& wmClass) {
        std::vector<XRectangle> out;
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &n);
        for (unsigned i = 0; i < n; ++i) {
            XClassHint hint{};
            XWindowAttributes a;
            if (!XGetClassHint(dpy_, children[i], &hint)) continue;
            bool match = hint.res_class && wmClass == hint.res_class;
            XFree(hint.res_name);
            XFree(hint.res_class);
            if (match && XGetWindowAttributes(dpy_, children[i], &a) && a.map_state == IsViewable)
                out.push_back({static_cast<short>(a.x), static_cast<short>(a.y), static_cast<unsigned short>(a.width),
                               static_cast<unsigned short>(a.height)});
        }
        if (children) XFree(children);
        return out;
    }
    // The popover: the brimlight window below the pill.
    std::optional<XRectangle> popover() {
        for (const auto& r : framesOf("brimlight"))
            if (r.y > 27) return r;
        return std::nullopt;
    }
    Display* display() { return dpy_; }

private:
    Display* dpy_;
};

bool isBlack(Pixel p) { return p.r < 16 && p.g < 16 && p.b < 16; }
bool isWhite(Pixel p) { return p.r > 240 && p.g > 240 && p.b > 240; }

}  // namespace

TEST(BrimlightX11, DrawsThePillAtTheTopCentreAndNeverTakesFocus) {
    XvfbServer server;
    TestScreen screen(server.display());
    ProcessOptions o;
    o.env["DISPLAY"] = server.display();
    o.env["TAVRO_APPKIT_TEST_SCREENS"] = std::nullopt;
    ProcessDriver d(binPath("brimlight"), o);
    ASSERT_EQ(d.readLine(), "ready");
    d.writeLine("show");
    d.writeLine("bars 1 1 1 1 1");
    // 1280x800 without a notch: notch width 120, menu bar 24, so the bar is 228 x 27 at the top centre.
    // Its first level bar, full height, is light at (711, 13).
    ASSERT_EQ(d.readLine(), "geom 526 0 228 27");
    // The bar's own rectangle is covered; beside and below it the desktop shows through.
    ASSERT_TRUE(screen.waitFor([&] {
        return isBlack(screen.at(640, 5)) && isBlack(screen.at(530, 3)) && isBlack(screen.at(750, 20)) &&
               isWhite(screen.at(500, 5)) && screen.at(711, 13).r > 120;
    })) << "no pill drawn";
    Window pill = screen.windowOf("brimlight");
    ASSERT_NE(pill, 0u);
    EXPECT_TRUE(isWhite(screen.at(500, 5)));
    EXPECT_TRUE(isWhite(screen.at(780, 5)));
    EXPECT_TRUE(isWhite(screen.at(640, 40)));

    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(screen.display(), pill, &attrs));
    EXPECT_TRUE(attrs.override_redirect);

    // A real click on the pill (through XTest) leaves the focus where it was.
    XSetInputFocus(screen.display(), PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(screen.display(), False);
    ProcessOptions xo;
    xo.env["DISPLAY"] = server.display();
    xo.args = {"mousemove", "640", "10", "click", "1"};
    ProcessDriver click("/usr/bin/xdotool", xo);
    EXPECT_EQ(click.wait(), 0);
    XSync(screen.display(), False);
    EXPECT_EQ(screen.focus(), static_cast<Window>(PointerRoot));
    d.writeLine("hide");
    ASSERT_EQ(d.readLine(), "geom");
    EXPECT_TRUE(screen.waitFor([&] { return isWhite(screen.at(640, 5)); })) << "pill still drawn after hide";
    EXPECT_NE(screen.focus(), pill);
    d.writeLine("quit");
    EXPECT_EQ(d.wait(), 0);
    EXPECT_EQ(d.stderrText(), "");
}

TEST(BrimlightX11, StartsCleanlyWithoutADisplay) {
    ProcessOptions o;
    o.env["DISPLAY"] = std::nullopt;
    o.env["TAVRO_APPKIT_TEST_SCREENS"] = std::nullopt;
    {
        ProcessDriver d(binPath("brimlight"), o);
        EXPECT_EQ(d.readLine(), "ready");
        d.writeLine("show");
        EXPECT_EQ(d.readLine(), "geom");
        d.closeStdin();
        EXPECT_EQ(d.wait(), 0);
    }
    o.args = {"--detect"};
    ProcessDriver d(binPath("brimlight"), o);
    EXPECT_EQ(d.readAll(), "0\n");
    EXPECT_EQ(d.wait(), 0);
}

// Commands wrapped in any Unicode white space run; text with bytes that are not UTF-8 is shown with
// U+FFFD and leaves every later toast its real size.
TEST(BrimlightX11, UnicodeWhiteSpaceAndInvalidTextInToasts) {
    XvfbServer server;
    TestScreen screen(server.display());
    ProcessOptions o;
    o.env["DISPLAY"] = server.display();
    o.env["TAVRO_APPKIT_TEST_SCREENS"] = std::nullopt;
    ProcessDriver d(binPath("brimlight"), o);
    ASSERT_EQ(d.readLine(), "ready");
    d.writeLine("\u00a0\u3000show\u2028\u00a0");
    ASSERT_EQ(d.readLine(), "geom 526 0 228 27");
    using brimlight::PopoverView;
    using brimlight::TipSegment;
    auto widthOf = [](const std::string& text) { return PopoverView::tooltipSize({TipSegment{false, text}}).width; };
    const std::pair<std::string, std::string> toasts[] = {
        {"toast caf\xc3 \xff\xfe ok \xe2\x82", "caf\uFFFD \uFFFD\uFFFD ok \uFFFD"},
        {"toast Saved to your notes", "Saved to your notes"},
        {"toast \xed\xa0\x80 again", "\uFFFD\uFFFD\uFFFD again"},
        {"toast Copied", "Copied"},
    };
    for (const auto& [line, shown] : toasts) {
        d.writeLine(line);
        const auto want = static_cast<unsigned short>(widthOf(shown));
        ASSERT_GT(want, 60);
        EXPECT_TRUE(screen.waitFor([&] { auto p = screen.popover(); return p && p->width == want; }))
            << line << ": popover " << (screen.popover() ? screen.popover()->width : 0) << " wide, not " << want;
    }
    d.writeLine("\tquit\u00a0");
    EXPECT_EQ(d.wait(), 0);
    EXPECT_EQ(d.stderrText(), "");
}

namespace {
// Content that counts its paints; its digest is whatever the test says.
class CountingContent : public appkit::PanelContent {
public:
    void draw(cairo_t* cr, appkit::Size) override {
        ++paints;
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_paint(cr);  // opaque, so the window's shape covers all of it
    }
    std::uint64_t displayDigest() override { return digest; }
    bool hitTest(appkit::Point) override { return false; }
    void mouseDown() override {}
    void mouseUp() override {}
    int paints = 0;
    std::uint64_t digest = 1;
};

}  // namespace

// A panel repaints when what it shows changed or the server lost its pixels, not on every pass.
TEST(BrimlightX11, PanelsRepaintOnlyWhenTheirContentChanged) {
    XvfbServer server;
    EnvGuard env;
    env.set("DISPLAY", server.display());
    env.unset("TAVRO_APPKIT_TEST_SCREENS");
    appkit::RunLoop loop(false);
    auto desktop = appkit::Desktop::open(loop);
    CountingContent content;
    auto panel = desktop->createPanel({100, 600, 200, 40}, appkit::PanelStyle{});
    ASSERT_TRUE(panel);
    panel->setContent(&content);
    // Each change paints (a move may paint twice: once for itself, once for the area it exposes);
    // then the ticks go on for a while and nothing paints again.
    TestScreen screen(server.display());
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"shown", [&] { panel->orderFront(); }},
        {"digest", [&] { content.digest = 2; }},
        {"needs display", [&] { panel->setNeedsDisplay(); }},
        {"moved", [&] { panel->setFrame({100, 600, 260, 40}); }},
        {"exposed", [&] {
             // Another client asks the window to be drawn again (as after being covered).
             XClearArea(screen.display(), screen.windowOf("brimlight"), 0, 0, 10, 10, True);
             XSync(screen.display(), False);
         }},
    };
    // One run of the loop, with a 12.5 Hz tick as the pill's hover tick has: change k at 0.8 k s,
    // its paints counted 0.3 s later, and no more of them 0.5 s after that.
    loop.addTimer(0.08, true, [] {});
    std::vector<int> before(std::size(changes)), after(std::size(changes)), later(std::size(changes));
    for (std::size_t k = 0; k < std::size(changes); ++k) {
        double at = 0.1 + 0.8 * static_cast<double>(k);
        loop.addTimer(at, false, [&, k] {
            before[k] = content.paints;
            changes[k].second();
        });
        loop.addTimer(at + 0.3, false, [&, k] { after[k] = content.paints; });
        loop.addTimer(at + 0.8, false, [&, k] { later[k] = content.paints; });
    }
    loop.addTimer(0.2 + 0.8 * static_cast<double>(std::size(changes)), false, [&] { loop.terminate(); });
    loop.run();
    for (std::size_t k = 0; k < std::size(changes); ++k) {
        EXPECT_GE(after[k], before[k] + 1) << changes[k].first << " did not paint";
        EXPECT_EQ(later[k], after[k]) << "painted again after " << changes[k].first << " with nothing changed";
    }
}
