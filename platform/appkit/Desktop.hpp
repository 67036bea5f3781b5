#pragma once
// What the indicator needs of the window system: the screens, the pointer, global left-button
// presses and releases, panels, and the screen-change notice.
//
// Backings: X11 (screens from XRandR, override-redirect panels drawn with cairo), or, selected by a
// test through TAVRO_APPKIT_TEST_SCREENS, a simulated desktop whose screens come from that variable
// and whose clock, pointer and buttons a test drives over the socket named by
// TAVRO_APPKIT_TEST_SOCKET (see SimulatedDesktop.cpp for its lines).
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "appkit/Geometry.hpp"
#include "appkit/Panel.hpp"

namespace appkit {

class RunLoop;

struct ScreenInfo {
    Rect frame;                             // global coordinates
    double safeAreaTopInset = 0;            // 0 on screens without a camera housing
    std::optional<Rect> auxiliaryTopLeft;   // the menu-bar areas beside a notch, when there is one
    std::optional<Rect> auxiliaryTopRight;
};

class Desktop {
public:
    // Whether the environment selects the simulated desktop (and so a virtual clock).
    static bool simulated();
    // The backing for this process; main thread only. Without a display it has no screens.
    static std::unique_ptr<Desktop> open(RunLoop& loop);
    virtual ~Desktop() = default;

    virtual std::vector<ScreenInfo> screens() const = 0;  // the primary display first
    virtual std::optional<ScreenInfo> mainScreen() const = 0;
    virtual double statusBarThickness() const = 0;
    virtual Point pointerLocation() const = 0;
    // Left-button presses (true) and releases (false) that reach other programs or pass through panels.
    virtual void setGlobalMouseHandler(std::function<void(bool pressed)> handler) = 0;
    virtual void setScreensChangedHandler(std::function<void()> handler) = 0;
    virtual std::unique_ptr<Panel> createPanel(Rect frame, PanelStyle style) = 0;
    // Called once a command has run, so a test can tell its lines were all dispatched.
    virtual void noteCommandDispatched() {}
};

}  // namespace appkit
