// stillfront: preventActivation(handle) keeps the window of one of the host's views from taking the
// input focus when clicked. The handle is the 8-byte native window handle (an X11 window id here);
// the setting is ICCCM's "no input" model on its top-level window: the input hint false and no
// WM_TAKE_FOCUS protocol.
#include <node_api.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

int g_lastError = 0;  // only touched on the main thread, inside one call

int recordError(Display* d, XErrorEvent* e) {
    char text[256] = {0};
    XGetErrorText(d, e->error_code, text, sizeof text);
    g_lastError = e->error_code;
    std::fprintf(stderr, "[Stillfront] %s\n", text);
    return 0;
}

int quietError(Display*, XErrorEvent* e) {
    g_lastError = e->error_code;
    return 0;
}

bool onMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

// The top-level window of w: its ancestor that is a child of the root (w itself at the top).
Window topLevelOf(Display* d, Window w) {
    for (;;) {
        Window root = None, parent = None, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &n)) return None;
        if (children) XFree(children);
        if (parent == root || parent == None) return w;
        w = parent;
    }
}

bool apply(Window handle) {
    struct Closer {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };
    std::unique_ptr<Display, Closer> display(XOpenDisplay(nullptr));
    if (!display) return false;
    Display* d = display.get();
    auto previous = XSetErrorHandler(quietError);
    g_lastError = 0;
    XWindowAttributes attrs;
    bool isWindow = XGetWindowAttributes(d, handle, &attrs) != 0 && g_lastError == 0;
    Window top = isWindow ? topLevelOf(d, handle) : None;
    if (top == None) {
        XSetErrorHandler(previous);
        return false;
    }
    XSetErrorHandler(recordError);
    XWMHints* existing = XGetWMHints(d, top);
    XWMHints hints = existing ? *existing : XWMHints{};
    if (existing) XFree(existing);
    hints.flags |= InputHint;
    hints.input = False;
    XSetWMHints(d, top, &hints);
    Atom takeFocus = XInternAtom(d, "WM_TAKE_FOCUS", False);
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(d, top, &protocols, &count) && protocols) {
        std::vector<Atom> kept;
        for (int i = 0; i < count; ++i)
            if (protocols[i] != takeFocus) kept.push_back(protocols[i]);
        XFree(protocols);
        if (static_cast<int>(kept.size()) != count) XSetWMProtocols(d, top, kept.data(), static_cast<int>(kept.size()));
    }
    XSync(d, False);
    bool ok = g_lastError == 0;
    XSetErrorHandler(previous);
    return ok;
}

napi_value boolean(napi_env env, bool b) {
    napi_value v = nullptr;
    napi_get_boolean(env, b, &v);
    return v;
}

napi_value PreventActivation(napi_env env, napi_callback_info info) {
    size_t argc = 2;
    napi_value argv[2] = {nullptr, nullptr};
    if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc != 1) return boolean(env, false);
    bool isBuffer = false;
    if (napi_is_buffer(env, argv[0], &isBuffer) != napi_ok || !isBuffer) return boolean(env, false);
    void* data = nullptr;
    size_t length = 0;
    if (napi_get_buffer_info(env, argv[0], &data, &length) != napi_ok || length != 8) return boolean(env, false);
    if (!onMainThread()) return boolean(env, false);
    std::uint64_t handle = 0;
    std::memcpy(&handle, data, 8);
    if (handle == 0 || handle > 0x1fffffffu) return boolean(env, false);  // X ids have 29 bits
    return boolean(env, apply(static_cast<Window>(handle)));
}

}  // namespace

extern "C" NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    napi_value fn = nullptr;
    if (napi_create_function(env, nullptr, 0, PreventActivation, nullptr, &fn) == napi_ok)
        napi_set_named_property(env, exports, "preventActivation", fn);
    return exports;
}
