#pragma once
// A floating, non-activating panel: always above other windows, on every workspace, never given the
// input focus. Its content paints it and answers where it takes mouse presses. A panel paints only
// when what it shows changed: after setNeedsDisplay, a move, or a new digest of its content.
#include <cstdint>
#include <functional>

#include "appkit/Geometry.hpp"

typedef struct _cairo cairo_t;

namespace appkit {

class PanelContent {
public:
    virtual ~PanelContent() = default;
    // Paints the whole panel; the context's origin is the panel's top-left corner, y downward.
    virtual void draw(cairo_t* cr, Size size) = 0;
    // What the panel shows now, as a digest: the panel repaints when it moves (and after
    // setNeedsDisplay). Content that calls setNeedsDisplay on every change may answer 0.
    virtual std::uint64_t displayDigest() { return 0; }
    // A point in the panel's bottom-left-origin coordinates.
    virtual bool hitTest(Point p) = 0;
    virtual void mouseDown() = 0;
    virtual void mouseUp() = 0;
};

struct PanelStyle {
    bool shadow = false;
    int level = 25;  // the status-window level
};

class Panel {
public:
    virtual ~Panel() = default;
    virtual void setFrame(Rect frame) = 0;  // global coordinates, redisplays
    virtual Rect frame() const = 0;
    virtual bool isVisible() const = 0;
    virtual void orderFront() = 0;  // without activating the program
    virtual void orderOut() = 0;
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
    virtual bool ignoresMouseEvents() const = 0;
    virtual void setContent(PanelContent* content) = 0;  // not owned
    virtual void setNeedsDisplay() = 0;
};

}  // namespace appkit
