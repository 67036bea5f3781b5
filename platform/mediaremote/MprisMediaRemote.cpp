#include "mediaremote/MediaRemote.hpp"

#include <dbus/dbus.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

namespace mediaremote {
namespace {

constexpr const char* kPlayerPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPlayerPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr int kCallTimeoutMs = 1000;
// Authentication and Hello together; a bus that accepts and never answers is given up on after it.
constexpr int kConnectTimeoutMs = 1500;

struct MessageRef {
    DBusMessage* m = nullptr;
    explicit MessageRef(DBusMessage* msg) : m(msg) {}
    ~MessageRef() {
        if (m) dbus_message_unref(m);
    }
    MessageRef(const MessageRef&) = delete;
    MessageRef& operator=(const MessageRef&) = delete;
};

}  // namespace

struct MediaRemote::Impl {
    DBusConnection* conn = nullptr;
    std::mutex mutex;
    bool watching = false;

    ~Impl() {
        if (conn) {
            dbus_connection_close(conn);
            dbus_connection_unref(conn);
        }
    }

    // A blocking call; nullptr when it failed or answered with an error.
    DBusMessage* call(DBusMessage* request, int timeoutMs = kCallTimeoutMs) {
        DBusError err;
        dbus_error_init(&err);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn, request, timeoutMs, &err);
        dbus_error_free(&err);
        return reply;
    }

    // A call to the bus itself with one string argument; its reply or nullptr.
    DBusMessage* busCall(const char* method, const char* argument) {
        MessageRef req(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", method));
        if (!req.m) return nullptr;
        if (argument && !dbus_message_append_args(req.m, DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID)) return nullptr;
        return call(req.m);
    }

    std::vector<std::string> players() {
        std::vector<std::string> out;
        MessageRef reply(busCall("ListNames", nullptr));
        if (!reply.m) return out;
        DBusMessageIter it, arr;
        if (!dbus_message_iter_init(reply.m, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return out;
        dbus_message_iter_recurse(&it, &arr);
        while (dbus_message_iter_get_arg_type(&arr) == DBUS_TYPE_STRING) {
            const char* name = nullptr;
            dbus_message_iter_get_basic(&arr, &name);
            if (name && std::string(name).rfind(kPlayerPrefix, 0) == 0) out.emplace_back(name);
            dbus_message_iter_next(&arr);
        }
        return out;
    }

    // Property of the player interface; the reply positioned at the variant's content.
    DBusMessage* property(const std::string& player, const char* name) {
        MessageRef req(dbus_message_new_method_call(player.c_str(), kPlayerPath, "org.freedesktop.DBus.Properties", "Get"));
        if (!req.m) return nullptr;
        const char* iface = kPlayerInterface;
        dbus_message_append_args(req.m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        return call(req.m);
    }

    std::optional<std::string> playbackStatus(const std::string& player) {
        MessageRef reply(property(player, "PlaybackStatus"));
        if (!reply.m) return std::nullopt;
        DBusMessageIter it, var;
        if (!dbus_message_iter_init(reply.m, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT)
            return std::nullopt;
        dbus_message_iter_recurse(&it, &var);
        if (dbus_message_iter_get_arg_type(&var) != DBUS_TYPE_STRING) return std::nullopt;
        const char* s = nullptr;
        dbus_message_iter_get_basic(&var, &s);
        return s ? std::optional<std::string>(s) : std::nullopt;
    }

    std::optional<std::string> title(const std::string& player) {
        MessageRef reply(property(player, "Metadata"));
        if (!reply.m) return std::nullopt;
        DBusMessageIter it, var, dict;
        if (!dbus_message_iter_init(reply.m, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT)
            return std::nullopt;
        dbus_message_iter_recurse(&it, &var);
        if (dbus_message_iter_get_arg_type(&var) != DBUS_TYPE_ARRAY) return std::nullopt;
        dbus_message_iter_recurse(&var, &dict);
        while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
            DBusMessageIter entry, value, inner;
            dbus_message_iter_recurse(&dict, &entry);
            const char* key = nullptr;
            if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
                dbus_message_iter_get_basic(&entry, &key);
                dbus_message_iter_next(&entry);
                if (key && std::string(key) == "xesam:title" &&
                    dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
                    dbus_message_iter_recurse(&entry, &value);
                    inner = value;
                    if (dbus_message_iter_get_arg_type(&inner) == DBUS_TYPE_STRING) {
                        const char* t = nullptr;
                        dbus_message_iter_get_basic(&inner, &t);
                        if (t) return std::string(t);
                    }
                }
            }
            dbus_message_iter_next(&dict);
        }
        return std::nullopt;
    }

    std::optional<std::int64_t> processId(const std::string& name) {
        MessageRef reply(busCall("GetConnectionUnixProcessID", name.c_str()));
        if (!reply.m) return std::nullopt;
        dbus_uint32_t pid = 0;
        DBusError err;
        dbus_error_init(&err);
        const bool ok = dbus_message_get_args(reply.m, &err, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
        dbus_error_free(&err);
        if (!ok) return std::nullopt;
        return static_cast<std::int64_t>(pid);
    }

    std::optional<NowPlayingInfo> nowPlaying() {
        std::optional<NowPlayingInfo> first;
        for (const auto& player : players()) {
            const auto status = playbackStatus(player);
            if (!status) continue;  // not a working player
            const bool playing = *status == "Playing";
            if (!playing && first) continue;
            NowPlayingInfo info{player, processId(player), playing, title(player)};
            if (playing) return info;
            first = std::move(info);
        }
        return first;
    }
};

MediaRemote::MediaRemote(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MediaRemote::~MediaRemote() = default;

namespace {

// The session bus address as the library itself would find it, without starting a bus of its own.
std::optional<std::string> sessionBusAddress() {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return std::string(a);
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
        const std::string path = std::string(run) + "/bus";
        if (::access(path.c_str(), F_OK) == 0) return "unix:path=" + path;
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<MediaRemote> MediaRemote::connectSession() {
    dbus_threads_init_default();
    const auto address = sessionBusAddress();
    if (!address) return nullptr;
    DBusError err;
    dbus_error_init(&err);
    // Opened and registered by hand: the library's own registration waits for the bus without a limit.
    DBusConnection* conn = dbus_connection_open_private(address->c_str(), &err);
    dbus_error_free(&err);
    if (!conn) return nullptr;
    // A bus that goes away must not take the process with it.
    dbus_connection_set_exit_on_disconnect(conn, FALSE);
    auto impl = std::make_unique<Impl>();
    impl->conn = conn;
    // The library waits for authentication without a limit inside any blocking call: drive it here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    while (!dbus_connection_get_is_authenticated(conn)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !dbus_connection_read_write(conn, static_cast<int>(left.count()))) return nullptr;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    MessageRef hello(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "Hello"));
    if (!hello.m) return nullptr;
    MessageRef reply(impl->call(hello.m, static_cast<int>(std::max<std::int64_t>(left.count(), 1))));
    const char* name = nullptr;
    dbus_error_init(&err);
    const bool named = reply.m && dbus_message_get_args(reply.m, &err, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) && name;
    dbus_error_free(&err);
    if (!named || !dbus_bus_set_unique_name(conn, name)) return nullptr;
    return std::unique_ptr<MediaRemote>(new MediaRemote(std::move(impl)));
}

std::optional<NowPlayingInfo> MediaRemote::nowPlaying() {
    std::lock_guard lock(impl_->mutex);
    return impl_->nowPlaying();
}

bool MediaRemote::send(Command command) {
    std::lock_guard lock(impl_->mutex);
    const auto target = impl_->nowPlaying();
    if (!target) return false;
    MessageRef req(dbus_message_new_method_call(target->applicationIdentifier.c_str(), kPlayerPath, kPlayerInterface,
                                                command == Command::Play ? "Play" : "Pause"));
    if (!req.m) return false;
    MessageRef reply(impl_->call(req.m));
    return reply.m != nullptr;
}

bool MediaRemote::isRunning(const std::string& applicationIdentifier) {
    std::lock_guard lock(impl_->mutex);
    MessageRef reply(impl_->busCall("NameHasOwner", applicationIdentifier.c_str()));
    if (!reply.m || dbus_message_get_type(reply.m) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return false;
    dbus_bool_t has = FALSE;
    DBusError err;
    dbus_error_init(&err);
    const bool ok = dbus_message_get_args(reply.m, &err, DBUS_TYPE_BOOLEAN, &has, DBUS_TYPE_INVALID);
    dbus_error_free(&err);
    return ok && has;
}

std::optional<std::string> MediaRemote::applicationWithProcessId(std::int64_t pid) {
    std::lock_guard lock(impl_->mutex);
    for (const auto& player : impl_->players())
        if (impl_->processId(player) == pid) return player;
    return std::nullopt;
}

bool MediaRemote::waitForChange(int timeoutMs) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->watching) {
        MessageRef a(impl_->busCall("AddMatch", "type='signal',interface='org.freedesktop.DBus.Properties',"
                                                  "member='PropertiesChanged',path='/org/mpris/MediaPlayer2'"));
        MessageRef b(impl_->busCall("AddMatch", "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged'"));
        impl_->watching = true;
    }
    bool seen = false;
    // Signals that arrived during earlier calls are already queued.
    while (DBusMessage* m = dbus_connection_pop_message(impl_->conn)) {
        dbus_message_unref(m);
        seen = true;
    }
    if (seen) return true;
    if (!dbus_connection_read_write(impl_->conn, timeoutMs)) return false;
    while (DBusMessage* m = dbus_connection_pop_message(impl_->conn)) dbus_message_unref(m);
    return dbus_connection_get_is_connected(impl_->conn);
}

}  // namespace mediaremote
