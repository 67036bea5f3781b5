#include "quartz/MediaKeys.hpp"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace quartz {

bool postPlayPauseMediaKey() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    int ev = 0, err = 0, major = 0, minor = 0;
    bool ok = false;
    if (XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
        const KeyCode kc = XKeysymToKeycode(dpy, XF86XK_AudioPlay);
        if (kc) {
            ok = XTestFakeKeyEvent(dpy, kc, True, CurrentTime) && XTestFakeKeyEvent(dpy, kc, False, CurrentTime);
            XSync(dpy, False);
        }
    }
    XCloseDisplay(dpy);
    return ok;
}

}  // namespace quartz
