// stillfront: preventActivation(handle) keeps the window of one of the host's views from taking the
// input focus when clicked. The handle is the 8-byte native window handle (an X11 window id here);
// the setting is ICCCM's "no input" model on the window the window manager manages for it (the
// top-level itself when there is no window manager): the input hint false and no WM_TAKE_FOCUS.
#include <node_api.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "xcb/Connection.hpp"

namespace {

bool onMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

// ICCCM's WM_HINTS: flags, input, and seven more fields this addon keeps as they are.
constexpr std::uint32_t kInputHint = 1;
constexpr std::size_t kWmHintsLength = 9;

// A private connection: the host's own X clients and their error handling are never touched.
bool apply(xcb_window_t handle) {
    auto conn = platform::xcb::Connection::open();
    if (!conn) return false;
    // The window manager's frame is not the host's: the setting goes on the window it manages.
    auto client = conn->clientWindow(handle);
    if (!client) return false;
    const xcb_atom_t wmHints = conn->atom("WM_HINTS");
    const xcb_atom_t wmProtocols = conn->atom("WM_PROTOCOLS");
    const xcb_atom_t takeFocus = conn->atom("WM_TAKE_FOCUS");
    if (!wmHints || !wmProtocols || !takeFocus) return false;
    std::vector<std::uint32_t> hints = conn->longs(*client, wmHints, wmHints).value_or(std::vector<std::uint32_t>{});
    hints.resize(std::max(hints.size(), kWmHintsLength), 0);
    hints[0] |= kInputHint;
    hints[1] = 0;
    bool ok = conn->setLongs(*client, wmHints, wmHints, hints);
    if (ok) {
        if (auto protocols = conn->longs(*client, wmProtocols, XCB_ATOM_ATOM)) {
            auto kept = *protocols;
            std::erase(kept, takeFocus);
            if (kept.size() != protocols->size()) ok = conn->setLongs(*client, wmProtocols, XCB_ATOM_ATOM, kept);
        }
    }
    if (!ok) std::fprintf(stderr, "[Stillfront] the window server refused to change window 0x%x\n", *client);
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
    return boolean(env, apply(static_cast<xcb_window_t>(handle)));
}

}  // namespace

extern "C" NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    napi_value fn = nullptr;
    if (napi_create_function(env, nullptr, 0, PreventActivation, nullptr, &fn) == napi_ok)
        napi_set_named_property(env, exports, "preventActivation", fn);
    return exports;
}
