// stillfront: preventActivation(handle) keeps the window of one of the host's views from taking the
// input focus when clicked. The handle is the 8-byte native window handle (an X11 window id here);
// the setting is ICCCM's "no input" model on the window the window manager manages for it (the
// top-level itself when there is no window manager): the input hint false and no WM_TAKE_FOCUS, and
// a user time of 0 so that it is not focused when it is mapped.
//
// The setting belongs to the window for its whole life: toolkits write the input hint again each
// time they show a window, so the windows that were set are watched and put back at every change
// of their hints or protocols and at every map, whether they were set before the first show or after.
#include <node_api.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "xcb/Connection.hpp"

namespace {

bool onMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

// ICCCM's WM_HINTS: flags, input, and seven more fields this addon keeps as they are.
constexpr std::uint32_t kInputHint = 1;
constexpr std::size_t kWmHintsLength = 9;

// Puts the "no input" model on a client window when it is not there, with a user time of 0, by which
// a window manager leaves a window it maps unfocused (it may have read the hints before they were
// put back); false when the server refused.
bool enforce(platform::xcb::Connection& conn, xcb_window_t client) {
    const xcb_atom_t wmHints = conn.atom("WM_HINTS");
    const xcb_atom_t wmProtocols = conn.atom("WM_PROTOCOLS");
    const xcb_atom_t takeFocus = conn.atom("WM_TAKE_FOCUS");
    const xcb_atom_t userTime = conn.atom("_NET_WM_USER_TIME");
    if (!wmHints || !wmProtocols || !takeFocus || !userTime) return false;
    bool ok = true;
    const auto time = conn.longs(client, userTime, XCB_ATOM_CARDINAL);
    if (!time || time->size() != 1 || time->front() != 0)
        ok = conn.setLongs(client, userTime, XCB_ATOM_CARDINAL, std::vector<std::uint32_t>{0});
    const auto current = conn.longs(client, wmHints, wmHints);
    std::vector<std::uint32_t> hints = current.value_or(std::vector<std::uint32_t>{});
    hints.resize(std::max(hints.size(), kWmHintsLength), 0);
    hints[0] |= kInputHint;
    hints[1] = 0;
    // Only a change is written: each write is seen again here as a property change.
    if (ok && (!current || *current != hints)) ok = conn.setLongs(client, wmHints, wmHints, hints);
    if (ok) {
        if (auto protocols = conn.longs(client, wmProtocols, XCB_ATOM_ATOM)) {
            auto kept = *protocols;
            std::erase(kept, takeFocus);
            if (kept.size() != protocols->size()) ok = conn.setLongs(client, wmProtocols, XCB_ATOM_ATOM, kept);
        }
    }
    return ok;
}

// One private connection for the process: the host's own X clients and their error handling are
// never touched. Its thread watches the windows that were set and puts the setting back whenever
// their toolkit or anything else takes it away.
class Keeper {
public:
    static Keeper& instance() {
        static Keeper keeper;
        return keeper;
    }

    ~Keeper() { stop(); }

    // Applies the setting to the window that `handle` belongs to and keeps it there.
    bool keep(xcb_window_t handle) {
        std::lock_guard lock(lock_);
        if (!ensureRunning()) return false;
        // The window manager's frame is not the host's: the setting goes on the window it manages.
        auto client = conn_->clientWindow(handle);
        if (!client) return false;
        // Watched before it is set, so that no change made in between goes unseen.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        if (conn_->errorOf(xcb_change_window_attributes_checked(conn_->get(), *client, XCB_CW_EVENT_MASK, &mask)) != 0)
            return false;
        {
            std::lock_guard watched(watchedLock_);
            watched_.insert(*client);
        }
        const bool ok = enforce(*conn_, *client);
        // Replies waited for here may have read the watcher's events off the socket: let it look.
        nudge();
        if (!ok) std::fprintf(stderr, "[Stillfront] the window server refused to change window 0x%x\n", *client);
        return ok;
    }

    void stop() {
        std::lock_guard lock(lock_);
        halt();
    }

private:
    Keeper() = default;

    // Under lock_. A connection the server has dropped is replaced; its windows went with it.
    bool ensureRunning() {
        if (conn_ && !xcb_connection_has_error(conn_->get())) return true;
        halt();
        conn_ = platform::xcb::Connection::open();
        if (!conn_) return false;
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) {
            conn_.reset();
            return false;
        }
        try {
            thread_ = std::thread([this, conn = conn_.get(), wake = wake_] { watch(*conn, wake); });
        } catch (const std::exception&) {
            ::close(wake_);
            wake_ = -1;
            conn_.reset();
            return false;
        }
        return true;
    }

    void nudge() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }

    // Under lock_.
    void halt() {
        if (thread_.joinable()) {
            stopping_ = true;
            nudge();
            thread_.join();
            stopping_ = false;
        }
        if (wake_ >= 0) ::close(wake_);
        wake_ = -1;
        conn_.reset();
        std::lock_guard watched(watchedLock_);
        watched_.clear();
    }

    bool isWatched(xcb_window_t w) {
        std::lock_guard watched(watchedLock_);
        return watched_.count(w) != 0;
    }

    void forget(xcb_window_t w) {
        std::lock_guard watched(watchedLock_);
        watched_.erase(w);
    }

    void watch(platform::xcb::Connection& conn, int wake) {
        const xcb_atom_t wmHints = conn.atom("WM_HINTS");
        const xcb_atom_t wmProtocols = conn.atom("WM_PROTOCOLS");
        const xcb_atom_t userTime = conn.atom("_NET_WM_USER_TIME");
        pollfd fds[2] = {{xcb_get_file_descriptor(conn.get()), POLLIN, 0}, {wake, POLLIN, 0}};
        for (;;) {
            while (platform::xcb::Reply<xcb_generic_event_t> event{xcb_poll_for_event(conn.get())}) {
                switch (event->response_type & 0x7f) {
                    case XCB_PROPERTY_NOTIFY: {
                        const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
                        if ((e->atom == wmHints || e->atom == wmProtocols || e->atom == userTime) && isWatched(e->window))
                            enforce(conn, e->window);
                        break;
                    }
                    case XCB_MAP_NOTIFY: {
                        const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
                        if (isWatched(e->window)) enforce(conn, e->window);
                        break;
                    }
                    case XCB_REPARENT_NOTIFY: {
                        const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event.get());
                        if (isWatched(e->window)) enforce(conn, e->window);
                        break;
                    }
                    case XCB_DESTROY_NOTIFY:
                        forget(reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())->window);
                        break;
                    default:
                        break;
                }
            }
            if (xcb_connection_has_error(conn.get())) return;
            fds[0].revents = fds[1].revents = 0;
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(wake, &count, sizeof count);
                if (stopping_) return;
            }
        }
    }

    std::mutex lock_;  // the connection and the thread
    std::unique_ptr<platform::xcb::Connection> conn_;
    int wake_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex watchedLock_;
    std::set<xcb_window_t> watched_;
};

napi_value boolean(napi_env env, bool b) {
    napi_value v = nullptr;
    napi_get_boolean(env, b, &v);
    return v;
}

// The watching thread must be gone before the host's environment (and the addon with it) is.
void stopKeeper(void*) { Keeper::instance().stop(); }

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
    static const bool cleanupHooked = napi_add_env_cleanup_hook(env, stopKeeper, nullptr) == napi_ok;
    (void)cleanupHooked;
    return boolean(env, Keeper::instance().keep(static_cast<xcb_window_t>(handle)));
}

}  // namespace

extern "C" NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    napi_value fn = nullptr;
    if (napi_create_function(env, nullptr, 0, PreventActivation, nullptr, &fn) == napi_ok)
        napi_set_named_property(env, exports, "preventActivation", fn);
    return exports;
}
