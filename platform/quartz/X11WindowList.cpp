// The window list over EWMH, on a private XCB connection: it runs inside the host's process too
// (framefinder), where Xlib's process-wide error handler belongs to the host.
#include "quartz/WindowList.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "xcb/Connection.hpp"

namespace quartz {

namespace {

bool has(const std::vector<std::uint32_t>& v, xcb_atom_t a) { return std::find(v.begin(), v.end(), a) != v.end(); }

}  // namespace

std::optional<std::vector<CGWindowInfo>> CGWindowListCopyWindowInfo(CGWindowListOption option,
                                                                    CGWindowID relativeToWindow) {
    if (relativeToWindow != kCGNullWindowID) return std::nullopt;
    auto conn = platform::xcb::Connection::open();
    if (!conn) return std::nullopt;
    xcb_connection_t* c = conn->get();
    const xcb_window_t root = conn->root();
    const xcb_atom_t windowType = conn->atom("_NET_WM_WINDOW_TYPE");
    const xcb_atom_t typeDesktop = conn->atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    const xcb_atom_t typeDock = conn->atom("_NET_WM_WINDOW_TYPE_DOCK");
    const xcb_atom_t state = conn->atom("_NET_WM_STATE");
    const xcb_atom_t stateAbove = conn->atom("_NET_WM_STATE_ABOVE");
    const xcb_atom_t pidAtom = conn->atom("_NET_WM_PID");
    const xcb_atom_t nameAtom = conn->atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = conn->atom("UTF8_STRING");

    // Bottom to top, either from the window manager or from the stacking order of the root's children.
    std::vector<std::uint32_t> windows =
        conn->longs(root, conn->atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW).value_or(std::vector<std::uint32_t>{});
    if (windows.empty()) {
        platform::xcb::Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
        }
    }

    std::vector<CGWindowInfo> list;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const xcb_window_t w = *it;
        // Windows vanish while we read them: a request that fails is a window left out.
        auto attrsCookie = xcb_get_window_attributes(c, w);
        auto geomCookie = xcb_get_geometry(c, w);
        auto whereCookie = xcb_translate_coordinates(c, w, root, 0, 0);
        platform::xcb::Reply<xcb_get_window_attributes_reply_t> attrs(xcb_get_window_attributes_reply(c, attrsCookie, nullptr));
        platform::xcb::Reply<xcb_get_geometry_reply_t> geom(xcb_get_geometry_reply(c, geomCookie, nullptr));
        platform::xcb::Reply<xcb_translate_coordinates_reply_t> where(xcb_translate_coordinates_reply(c, whereCookie, nullptr));
        if (!attrs || !geom) continue;
        if ((option & kCGWindowListOptionOnScreenOnly) && attrs->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        const auto types = conn->longs(w, windowType, XCB_ATOM_ATOM).value_or(std::vector<std::uint32_t>{});
        if ((option & kCGWindowListExcludeDesktopElements) && has(types, typeDesktop)) continue;

        CGWindowInfo info;
        info[kCGWindowNumber] = static_cast<std::int64_t>(w);
        std::int64_t layer = 0;
        if (has(types, typeDock)) layer = 20;
        else if (has(conn->longs(w, state, XCB_ATOM_ATOM).value_or(std::vector<std::uint32_t>{}), stateAbove)) layer = 3;
        info[kCGWindowLayer] = layer;
        info[kCGWindowBounds] = CFDictionary{{"X", static_cast<double>(where ? where->dst_x : 0)},
                                             {"Y", static_cast<double>(where ? where->dst_y : 0)},
                                             {"Width", static_cast<double>(geom->width)},
                                             {"Height", static_cast<double>(geom->height)}};
        // WM_CLASS holds the instance name and the class, each ending in a NUL.
        if (auto cls = conn->bytes(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
            auto nul = cls->find('\0');
            if (nul != std::string::npos) {
                std::string owner = cls->substr(nul + 1);
                owner = owner.substr(0, owner.find('\0'));
                if (owner == "Onboard") owner = "AssistiveControl";
                info[kCGWindowOwnerName] = owner;
            }
        }
        if (const auto pid = conn->longs(w, pidAtom, XCB_ATOM_CARDINAL); pid && pid->size() == 1)
            info[kCGWindowOwnerPID] = static_cast<std::int64_t>((*pid)[0]);
        if (auto name = conn->bytes(w, nameAtom, utf8)) info[kCGWindowName] = *name;
        else if (auto plain = conn->bytes(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING)) info[kCGWindowName] = *plain;
        list.push_back(std::move(info));
    }
    return list;
}

}  // namespace quartz
