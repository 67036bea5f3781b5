#pragma once
// One private XCB connection and the window queries its users share: properties, the window tree,
// and the client window that a window manager frames.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::xcb {

// A reply or event that XCB allocated, freed with it.
struct Freed {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Freed>;

class Connection {
public:
    // nullptr when no X server can be reached.
    static std::unique_ptr<Connection> open();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* get() const { return c_; }
    xcb_window_t root() const { return root_; }
    // Thread-safe; XCB_ATOM_NONE when the server does not answer.
    xcb_atom_t atom(std::string_view name);

    bool exists(xcb_window_t w);
    std::optional<xcb_window_t> parent(xcb_window_t w);
    // Items of a format-32 property of that type (any type with XCB_GET_PROPERTY_TYPE_ANY), or nullopt.
    std::optional<std::vector<std::uint32_t>> longs(xcb_window_t w, xcb_atom_t property, xcb_atom_t type);
    // The bytes of a format-8 property; `actualType` receives its type.
    std::optional<std::string> bytes(xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                                     xcb_atom_t* actualType = nullptr);
    // Replaces a property; false when the server refused it.
    bool setLongs(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, const std::vector<std::uint32_t>& items);
    // The window the window manager manages for `w`: `w` or its first ancestor that carries WM_STATE,
    // else (no window manager) its ancestor just below the root. nullopt when `w` is no window.
    std::optional<xcb_window_t> clientWindow(xcb_window_t w);
    // The error code of a checked request, 0 for success.
    std::uint8_t errorOf(xcb_void_cookie_t cookie);

private:
    Connection(xcb_connection_t* c, xcb_window_t root) : c_(c), root_(root) {}
    xcb_connection_t* c_;
    xcb_window_t root_;
    std::mutex atomsLock_;
    std::map<std::string, xcb_atom_t, std::less<>> atoms_;
};

}  // namespace platform::xcb
