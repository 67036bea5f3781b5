// A test addon standing in for the host's own Xlib use: it owns the process-wide Xlib error handler
// and, on a thread of its own, makes requests that fail, counting the errors that reach it.
#include <node_api.h>

#include <X11/Xlib.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<int> g_seen{0};
std::atomic<int> g_made{0};
std::atomic<bool> g_running{false};
std::thread g_thread;

int hostHandler(Display*, XErrorEvent*) {
    ++g_seen;
    return 0;
}

napi_value boolean(napi_env env, bool b) {
    napi_value v = nullptr;
    napi_get_boolean(env, b, &v);
    return v;
}

napi_value number(napi_env env, int n) {
    napi_value v = nullptr;
    napi_create_int32(env, n, &v);
    return v;
}

// install(): the host's handler becomes the process's.
napi_value Install(napi_env env, napi_callback_info) {
    XSetErrorHandler(hostHandler);
    return boolean(env, true);
}

// stillInstalled(): whether the process's handler is still the host's.
napi_value StillInstalled(napi_env env, napi_callback_info) {
    auto current = XSetErrorHandler(hostHandler);
    return boolean(env, current == hostHandler);
}

// startErrors(): a host thread asks, again and again, about a window that does not exist.
napi_value StartErrors(napi_env env, napi_callback_info) {
    g_seen = 0;
    g_made = 0;
    g_running = true;
    g_thread = std::thread([] {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return;
        while (g_running) {
            XWindowAttributes a;
            XGetWindowAttributes(d, 0x3fffff, &a);  // a BadWindow, reported before the call returns
            ++g_made;
        }
        XCloseDisplay(d);
    });
    return boolean(env, true);
}

// stopErrors() → [errors made, errors that reached the host's handler]
napi_value StopErrors(napi_env env, napi_callback_info) {
    g_running = false;
    if (g_thread.joinable()) g_thread.join();
    napi_value out = nullptr;
    napi_create_array_with_length(env, 2, &out);
    napi_set_element(env, out, 0, number(env, g_made));
    napi_set_element(env, out, 1, number(env, g_seen));
    return out;
}

void define(napi_env env, napi_value exports, const char* name, napi_callback cb) {
    napi_value fn = nullptr;
    napi_create_function(env, nullptr, 0, cb, nullptr, &fn);
    napi_set_named_property(env, exports, name, fn);
}

}  // namespace

extern "C" NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    define(env, exports, "install", Install);
    define(env, exports, "stillInstalled", StillInstalled);
    define(env, exports, "startErrors", StartErrors);
    define(env, exports, "stopErrors", StopErrors);
    return exports;
}
