// The X11 backing of the desktop: screens from XRandR (primary first), global left-button presses
// and releases from XInput2 raw events, panels as override-redirect notification windows that never
// take the input focus, painted with cairo and shaped to their painted pixels.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "appkit/Desktop.hpp"
#include "appkit/RunLoop.hpp"
#include "appkit/SimulatedDesktop.hpp"

namespace appkit {

namespace {

class X11Panel;

// A failed request (a window gone under us, a mode the server lacks) must not end the program.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

class X11Desktop final : public Desktop {
public:
    explicit X11Desktop(RunLoop& loop) : loop_(loop) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        root_ = DefaultRootWindow(display_);
        XSetErrorHandler(ignoreXError);
        int eb = 0, errb = 0;
        hasRandr_ = XRRQueryExtension(display_, &eb, &errb);
        randrEvent_ = eb;
        if (hasRandr_) XRRSelectInput(display_, root_, RRScreenChangeNotifyMask);
        refreshScreens();
        int op = 0, ev = 0, err = 0;
        if (XQueryExtension(display_, "XInputExtension", &op, &ev, &err)) {
            int major = 2, minor = 0;
            if (XIQueryVersion(display_, &major, &minor) == Success) {
                xiOpcode_ = op;
                unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
                XISetMask(bits, XI_RawButtonPress);
                XISetMask(bits, XI_RawButtonRelease);
                XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
                XISelectEvents(display_, root_, &mask, 1);
            }
        }
        XFlush(display_);
        loop_.watchDescriptor(ConnectionNumber(display_), [this] { pump(); });
        loop_.addObserver([this] {
            pump();
            redraw();
        });
    }
    ~X11Desktop() override {
        if (display_) XCloseDisplay(display_);
    }

    std::vector<ScreenInfo> screens() const override { return screens_; }
    std::optional<ScreenInfo> mainScreen() const override {
        auto s = screens();
        if (s.empty()) return std::nullopt;
        return s.front();
    }
    double statusBarThickness() const override { return 0; }
    Point pointerLocation() const override {
        if (!display_) return {};
        Window r, c;
        int rx = 0, ry = 0, wx, wy;
        unsigned mask;
        XQueryPointer(display_, root_, &r, &c, &rx, &ry, &wx, &wy, &mask);
        return toGlobal(rx, ry);
    }
    void setGlobalMouseHandler(std::function<void(bool)> h) override { mouse_ = std::move(h); }
    void setScreensChangedHandler(std::function<void()> h) override { screensChanged_ = std::move(h); }
    std::unique_ptr<Panel> createPanel(Rect frame, PanelStyle style) override;

    Display* display() const { return display_; }
    Window root() const { return root_; }
    // X11 root coordinates <-> global bottom-left coordinates of the primary screen.
    Point toGlobal(double x, double y) const { return {x - origin().first, origin().second - y}; }
    std::pair<double, double> origin() const { return origin_; }  // the primary's left edge and bottom edge
    std::vector<X11Panel*> panels;

private:
    void pump();
    void redraw();
    void refreshScreens();

    std::vector<ScreenInfo> screens_;
    std::pair<double, double> origin_{0, 0};

    RunLoop& loop_;
    Display* display_ = nullptr;
    Window root_ = 0;
    bool hasRandr_ = false;
    int randrEvent_ = 0;
    int xiOpcode_ = -1;
    std::function<void(bool)> mouse_;
    std::function<void()> screensChanged_;
};

class X11Panel final : public Panel {
public:
    X11Panel(X11Desktop& desktop, Rect frame) : d_(desktop), frame_(frame) {
        Display* dpy = desktop.display();
        XVisualInfo vi{};
        bool argb = XMatchVisualInfo(dpy, DefaultScreen(dpy), 32, TrueColor, &vi);
        if (!argb) {
            vi.visual = DefaultVisual(dpy, DefaultScreen(dpy));
            vi.depth = DefaultDepth(dpy, DefaultScreen(dpy));
        }
        visual_ = vi.visual;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.colormap = XCreateColormap(dpy, desktop.root(), visual_, AllocNone);
        attributes.border_pixel = 0;
        attributes.background_pixel = 0;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | ExposureMask;
        auto [left, top, width, height] = xRect();
        window_ = XCreateWindow(dpy, desktop.root(), left, top, width, height, 0, vi.depth, InputOutput, visual_,
                                CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixel | CWEventMask, &attributes);
        Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
        Atom notification = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
        XChangeProperty(dpy, window_, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&notification), 1);
        Atom states[] = {XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False), XInternAtom(dpy, "_NET_WM_STATE_STICKY", False),
                         XInternAtom(dpy, "_NET_WM_STATE_SKIP_TASKBAR", False),
                         XInternAtom(dpy, "_NET_WM_STATE_SKIP_PAGER", False)};
        XChangeProperty(dpy, window_, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(states), 4);
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = False;  // never the input focus
        XSetWMHints(dpy, window_, &hints);
        XClassHint cls{const_cast<char*>("brimlight"), const_cast<char*>("brimlight")};
        XSetClassHint(dpy, window_, &cls);
        applyInputShape();
        d_.panels.push_back(this);
    }
    ~X11Panel() override {
        std::erase(d_.panels, this);
        if (target_) cairo_surface_destroy(target_);
        if (canvas_) cairo_surface_destroy(canvas_);
        XDestroyWindow(d_.display(), window_);
        XFlush(d_.display());
    }

    void setFrame(Rect newFrame) override {
        frame_ = newFrame;
        auto [left, top, width, height] = xRect();
        XMoveResizeWindow(d_.display(), window_, left, top, width, height);
        dirty_ = true;
    }
    Rect frame() const override { return frame_; }
    bool isVisible() const override { return visible_; }
    void orderFront() override {
        if (!visible_) XMapRaised(d_.display(), window_);
        else XRaiseWindow(d_.display(), window_);
        visible_ = true;
        dirty_ = true;
    }
    void orderOut() override {
        if (visible_) XUnmapWindow(d_.display(), window_);
        visible_ = false;
    }
    void setIgnoresMouseEvents(bool i) override {
        if (i == ignores_) return;
        ignores_ = i;
        applyInputShape();
    }
    bool ignoresMouseEvents() const override { return ignores_; }
    void setContent(PanelContent* c) override { content_ = c; }
    void setNeedsDisplay() override { dirty_ = true; }

    Window window() const { return window_; }
    void exposed() { dirty_ = true; }
    PanelContent* content() const { return content_; }
    void paint();
    void button(bool pressed, int wx, int wy) {
        if (!content_) return;
        Point p{static_cast<double>(wx), frame_.height - wy};
        if (pressed) {
            pressInside_ = content_->hitTest(p);
            if (pressInside_) content_->mouseDown();
        } else if (pressInside_) {
            pressInside_ = false;
            content_->mouseUp();
        }
    }

private:
    struct XR {
        int x, y;
        unsigned w, h;
    };
    XR xRect() const {
        auto [ox, oy] = d_.origin();
        int x = static_cast<int>(std::lround(frame_.x + ox));
        int y = static_cast<int>(std::lround(oy - frame_.maxY()));
        return {x, y, static_cast<unsigned>(std::max(1.0, std::round(frame_.width))),
                static_cast<unsigned>(std::max(1.0, std::round(frame_.height)))};
    }
    void applyInputShape() {
        // An empty input region lets every press through to the windows below.
        if (ignores_) XShapeCombineRectangles(d_.display(), window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        else XShapeCombineMask(d_.display(), window_, ShapeInput, 0, 0, None, ShapeSet);
    }

    X11Desktop& d_;
    Rect frame_;
    Visual* visual_ = nullptr;
    Window window_ = 0;
    bool visible_ = false;
    bool ignores_ = true;
    bool dirty_ = true;
    bool pressInside_ = false;
    PanelContent* content_ = nullptr;
    // Kept between paints: the offscreen canvas, the window's own surface, and what was last shown.
    cairo_surface_t* canvas_ = nullptr;
    cairo_surface_t* target_ = nullptr;
    int surfaceW_ = 0, surfaceH_ = 0;
    std::uint64_t shownDigest_ = 0;
    std::vector<XRectangle> shape_;
    bool shaped_ = false;
};

void X11Panel::paint() {
    if (!visible_ || !content_) return;
    auto [left, top, width, height] = xRect();
    const int iw = static_cast<int>(width), ih = static_cast<int>(height);
    const std::uint64_t digest = content_->displayDigest();
    if (!dirty_ && digest == shownDigest_ && iw == surfaceW_ && ih == surfaceH_) return;
    Display* dpy = d_.display();
    if (iw != surfaceW_ || ih != surfaceH_) {
        if (canvas_) cairo_surface_destroy(canvas_);
        canvas_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, iw, ih);
        if (target_) cairo_xlib_surface_set_size(target_, iw, ih);
        else target_ = cairo_xlib_surface_create(dpy, window_, visual_, iw, ih);
        surfaceW_ = iw;
        surfaceH_ = ih;
    }
    cairo_t* cr = cairo_create(canvas_);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    content_->draw(cr, {static_cast<double>(width), static_cast<double>(height)});
    cairo_destroy(cr);
    cairo_surface_flush(canvas_);
    // Without a compositor the window shows exactly its painted pixels: shape it to them, one
    // rectangle per run of painted pixels in each row, and tell the server only when they moved.
    std::vector<XRectangle> runs;
    const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(canvas_));
    int stride = cairo_image_surface_get_stride(canvas_) / 4;
    for (int row = 0; row < ih; ++row) {
        int col = 0;
        while (col < iw) {
            while (col < iw && (px[row * stride + col] >> 24) < 0x40) ++col;
            int begin = col;
            while (col < iw && (px[row * stride + col] >> 24) >= 0x40) ++col;
            if (col > begin)
                runs.push_back({static_cast<short>(begin), static_cast<short>(row), static_cast<unsigned short>(col - begin), 1});
        }
    }
    auto same = [](const XRectangle& a, const XRectangle& b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    if (!shaped_ || !std::equal(runs.begin(), runs.end(), shape_.begin(), shape_.end(), same)) {
        XShapeCombineRectangles(dpy, window_, ShapeBounding, 0, 0, runs.data(), static_cast<int>(runs.size()), ShapeSet,
                                YXBanded);
        shape_ = std::move(runs);
        shaped_ = true;
    }
    cairo_t* wc = cairo_create(target_);
    cairo_set_operator(wc, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(wc, canvas_, 0, 0);
    cairo_paint(wc);
    cairo_destroy(wc);
    cairo_surface_flush(target_);
    shownDigest_ = digest;
    dirty_ = false;
}

// Read once and again on every screen change: the ticks ask for them many times a second.
void X11Desktop::refreshScreens() {
    struct Monitor {
        double x, y, w, h;
        bool primary;
    };
    std::vector<Monitor> monitors;
    if (hasRandr_) {
        int n = 0;
        XRRMonitorInfo* m = XRRGetMonitors(display_, root_, True, &n);
        for (int i = 0; m && i < n; ++i)
            monitors.push_back({double(m[i].x), double(m[i].y), double(m[i].width), double(m[i].height), m[i].primary != 0});
        if (m) XRRFreeMonitors(m);
    }
    if (monitors.empty())
        monitors.push_back({0, 0, double(DisplayWidth(display_, DefaultScreen(display_))),
                            double(DisplayHeight(display_, DefaultScreen(display_))), true});
    std::stable_partition(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
    origin_ = {monitors.front().x, monitors.front().y + monitors.front().h};
    screens_.clear();
    for (const auto& m : monitors) {
        ScreenInfo s;
        s.frame = {m.x - origin_.first, origin_.second - (m.y + m.h), m.w, m.h};
        screens_.push_back(s);
    }
}

std::unique_ptr<Panel> X11Desktop::createPanel(Rect frame, PanelStyle) {
    if (!display_) return nullptr;
    return std::make_unique<X11Panel>(*this, frame);
}

void X11Desktop::pump() {
    if (!display_) return;
    while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (hasRandr_ && e.type == randrEvent_ + RRScreenChangeNotify) {
            XRRUpdateConfiguration(&e);
            refreshScreens();
            if (screensChanged_) screensChanged_();
            continue;
        }
        if (e.type == GenericEvent && e.xcookie.extension == xiOpcode_ && XGetEventData(display_, &e.xcookie)) {
            auto* raw = static_cast<XIRawEvent*>(e.xcookie.data);
            bool pressed = e.xcookie.evtype == XI_RawButtonPress;
            int detail = raw->detail;
            XFreeEventData(display_, &e.xcookie);
            if (detail != 1) continue;
            // Presses that land on a panel taking the mouse reach it as its own events instead.
            Point m = pointerLocation();
            bool onPanel = std::any_of(panels.begin(), panels.end(), [&](X11Panel* p) {
                return p->isVisible() && !p->ignoresMouseEvents() && p->frame().contains(m) && p->content() &&
                       p->content()->hitTest({m.x - p->frame().x, m.y - p->frame().y});
            });
            if (!onPanel && mouse_) mouse_(pressed);
            continue;
        }
        if (e.type == Expose) {
            for (auto* p : panels)
                if (p->window() == e.xexpose.window) p->exposed();
            continue;
        }
        if (e.type == ButtonPress || e.type == ButtonRelease) {
            if (e.xbutton.button != Button1) continue;
            for (auto* p : panels)
                if (p->window() == e.xbutton.window) p->button(e.type == ButtonPress, e.xbutton.x, e.xbutton.y);
        }
    }
}

void X11Desktop::redraw() {
    if (!display_) return;
    for (auto* p : panels) p->paint();
    XFlush(display_);
}

}  // namespace

std::unique_ptr<Desktop> makeX11Desktop(RunLoop& loop) { return std::make_unique<X11Desktop>(loop); }

}  // namespace appkit
