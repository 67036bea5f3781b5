#pragma once
// Internal: an X error handler that drops the error. Windows and properties can vanish between a query
// and the next, and Xlib's default handler would end the process for it.
#include <X11/Xlib.h>

namespace quartz {

inline int ignoreX11Errors(Display*, XErrorEvent*) { return 0; }

}  // namespace quartz
