#include "xcb/Connection.hpp"

#include <cstdlib>
#include <cstring>

namespace platform::xcb {

namespace {
// Longest property read, in 32-bit units: far above any window list or text the users read.
constexpr std::uint32_t kMaxPropertyLongs = 1u << 20;
}  // namespace

std::unique_ptr<Connection> Connection::open() {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return nullptr;
    }
    return std::unique_ptr<Connection>(new Connection(c, it.data->root));
}

Connection::~Connection() { xcb_disconnect(c_); }

xcb_atom_t Connection::atom(std::string_view name) {
    std::lock_guard lock(atomsLock_);
    if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
    auto cookie = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data());
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c_, cookie, nullptr));
    xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    if (a != XCB_ATOM_NONE) atoms_.emplace(std::string(name), a);
    return a;
}

bool Connection::exists(xcb_window_t w) {
    if (w == XCB_WINDOW_NONE) return false;
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_get_geometry_reply_t> r(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), &e));
    std::free(e);
    return r != nullptr;
}

std::optional<xcb_window_t> Connection::parent(xcb_window_t w) {
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c_, xcb_query_tree(c_, w), &e));
    std::free(e);
    if (!r) return std::nullopt;
    return r->parent;
}

std::optional<std::vector<std::uint32_t>> Connection::longs(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, type, 0, kMaxPropertyLongs), &error));
    std::free(error);
    if (!reply || reply->format != 32 || reply->type == XCB_ATOM_NONE) return std::nullopt;
    if (type != XCB_GET_PROPERTY_TYPE_ANY && reply->type != type) return std::nullopt;
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::vector<std::uint32_t>(values, values + (count > 0 ? count : 0));
}

std::optional<std::string> Connection::bytes(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                             xcb_atom_t* actualType) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, type, 0, kMaxPropertyLongs), &error));
    std::free(error);
    if (!reply || reply->format != 8 || reply->type == XCB_ATOM_NONE) return std::nullopt;
    if (type != XCB_GET_PROPERTY_TYPE_ANY && reply->type != type) return std::nullopt;
    if (actualType) *actualType = reply->type;
    int length = xcb_get_property_value_length(reply.get());
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), length > 0 ? static_cast<std::size_t>(length) : 0);
}

bool Connection::setLongs(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, const std::vector<std::uint32_t>& items) {
    return errorOf(xcb_change_property_checked(c_, XCB_PROP_MODE_REPLACE, w, property, type, 32,
                                               static_cast<std::uint32_t>(items.size()), items.data())) == 0;
}

std::optional<xcb_window_t> Connection::clientWindow(xcb_window_t w) {
    if (!exists(w)) return std::nullopt;
    const xcb_atom_t wmState = atom("WM_STATE");
    // The tree is as deep as the window manager's frames: a handful of levels.
    for (xcb_window_t at = w;;) {
        if (wmState != XCB_ATOM_NONE && longs(at, wmState, wmState)) return at;
        auto up = parent(at);
        if (!up) return std::nullopt;
        if (*up == root_ || *up == XCB_WINDOW_NONE) {
            // No ancestor is managed: without a window manager the top-level is the one below the root.
            return at;
        }
        at = *up;
    }
}

std::uint8_t Connection::errorOf(xcb_void_cookie_t cookie) {
    xcb_generic_error_t* e = xcb_request_check(c_, cookie);
    if (!e) return 0;
    std::uint8_t code = e->error_code;
    std::free(e);
    return code ? code : 1;
}

}  // namespace platform::xcb
