// XTest backing of synthetic keyboard events.
#include "quartz/Event.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <set>

#include "X11Errors.hpp"
#include "X11HeldKeys.hpp"
#include "tavro/Utf8.hpp"

namespace quartz {

namespace {

constexpr const char* kUserDataProperty = "_TAVRO_EVENT_SOURCE_USER_DATA";
constexpr const char* kPosterSelection = "_TAVRO_EVENT_POSTER";

KeySym keysymForCodePoint(char32_t cp) {
    if (cp == U'\t') return XK_Tab;
    if (cp == U'\n' || cp == U'\r') return XK_Return;
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
    return 0x01000000 + cp;
}

std::vector<char32_t> codePoints(const std::u16string& units) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < units.size();) out.push_back(tavro::utf8::decodeAt(units, i));  // lone surrogates: U+FFFD
    return out;
}

std::string gRecordFolder;

// Modifier rows that can be held (Lock is a state, not a held key).
constexpr int kHeldModifierRows[] = {ShiftMapIndex, ControlMapIndex, Mod1MapIndex, Mod2MapIndex,
                                     Mod3MapIndex,  Mod4MapIndex,    Mod5MapIndex};

bool isLockKeysym(KeySym s) { return s == XK_Caps_Lock || s == XK_Shift_Lock || s == XK_Num_Lock || s == XK_Scroll_Lock; }

class X11EventBackend final : public EventBackend {
public:
    explicit X11EventBackend(Display* d) : dpy_(d), record_(d, gRecordFolder) {
        XSetErrorHandler(ignoreX11Errors);
        userDataAtom_ = XInternAtom(d, kUserDataProperty, False);
        posterAtom_ = XInternAtom(d, kPosterSelection, False);
        XDisplayKeycodes(d, &minKeycode_, &maxKeycode_);
        int perCode = 0;
        const int count = maxKeycode_ - minKeycode_ + 1;
        KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(minKeycode_), count, &perCode);
        if (map) {
            for (int i = 0; i < count; ++i) {
                const bool empty = std::all_of(map + i * perCode, map + (i + 1) * perCode,
                                               [](KeySym s) { return s == NoSymbol; });
                if (empty) spare_.push_back(static_cast<KeyCode>(minKeycode_ + i));
            }
            XFree(map);
        }
    }

    ~X11EventBackend() override {
        for (KeyCode kc : held_) XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
        for (auto it = heldModifiers_.rbegin(); it != heldModifiers_.rend(); ++it)
            XTestFakeKeyEvent(dpy_, *it, False, CurrentTime);
        restoreSuspended();
        KeySym none[2] = {NoSymbol, NoSymbol};
        for (KeyCode kc : remapped_) XChangeKeyboardMapping(dpy_, kc, 2, none, 1);
        if (window_ != None) XDestroyWindow(dpy_, window_);  // gives up the poster selection
        XSync(dpy_, False);
        XCloseDisplay(dpy_);
        // record_ goes after this: everything it listed is undone
    }

    void post(CGEventTapLocation, const Event& event) override {
        publishUserData(event.getIntegerValueField(CGEventField::eventSourceUserData));
        if (event.isKeyDown() && !event.unicodeString().empty()) {
            typeString(event.unicodeString());
        } else if (event.isKeyDown()) {
            pressKey(event.virtualKey(), event.flags());
        } else {
            releaseKey(event.virtualKey());
        }
        XSync(dpy_, False);
    }

private:
    // The user data sits on a window of ours that owns the poster selection, so it vanishes with
    // this connection even when the process is killed.
    void publishUserData(std::int64_t value) {
        if (value == 0 && !publishedUserData_) return;
        if (publishedUserData_ && *publishedUserData_ == value) return;
        if (window_ == None) {
            window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
            XSetSelectionOwner(dpy_, posterAtom_, window_, CurrentTime);
        }
        const auto u = static_cast<std::uint64_t>(value);
        const long words[2] = {static_cast<long>(u & 0xFFFFFFFFu), static_cast<long>(u >> 32)};
        XChangeProperty(dpy_, window_, userDataAtom_, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(words), 2);
        publishedUserData_ = value;
    }

    KeyCode modifierCode(KeySym sym) { return XKeysymToKeycode(dpy_, sym); }

    // The event carries exactly the modifiers of its flags: modifier keys held by the user (or
    // anyone) that the flags do not name are released for it and pressed again afterwards
    // (restoreSuspended), and the rows it names that nobody holds are pressed by us. Returns the
    // keys pressed here.
    std::vector<KeyCode> applyFlags(CGEventFlags flags) {
        unsigned wanted = 0;
        if (flags & (kCGEventFlagMaskCommand | kCGEventFlagMaskControl)) wanted |= ControlMask;
        if (flags & kCGEventFlagMaskShift) wanted |= ShiftMask;
        if (flags & kCGEventFlagMaskAlternate) wanted |= Mod1Mask;
        char keys[32] = {};
        XQueryKeymap(dpy_, keys);
        auto down = [&](KeyCode kc) { return kc && (keys[kc / 8] & (1 << (kc % 8))); };
        unsigned active = 0;
        XModifierKeymap* modmap = XGetModifierMapping(dpy_);
        if (modmap) {
            for (int row : kHeldModifierRows) {
                for (int i = 0; i < modmap->max_keypermod; ++i) {
                    const KeyCode kc = modmap->modifiermap[row * modmap->max_keypermod + i];
                    if (!down(kc)) continue;
                    if (isLockKeysym(XkbKeycodeToKeysym(dpy_, kc, 0, 0))) continue;
                    if (wanted & (1u << row)) {
                        active |= 1u << row;  // already in effect: left as it is
                    } else if (std::find(suspended_.begin(), suspended_.end(), kc) == suspended_.end()) {
                        XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
                        suspended_.push_back(kc);
                    }
                }
            }
            XFreeModifiermap(modmap);
        }
        std::vector<KeyCode> pressed;
        const std::pair<unsigned, KeySym> rows[] = {{ControlMask, XK_Control_L}, {ShiftMask, XK_Shift_L}, {Mod1Mask, XK_Alt_L}};
        for (const auto& [mask, sym] : rows) {
            if (!(wanted & mask) || (active & mask)) continue;
            const KeyCode m = modifierCode(sym);
            if (m) pressed.push_back(m);
        }
        return pressed;
    }

    // The user's modifiers, as they were before our event.
    void restoreSuspended() {
        for (KeyCode kc : suspended_) XTestFakeKeyEvent(dpy_, kc, True, CurrentTime);
        suspended_.clear();
    }

    void pressKey(CGKeyCode virtualKey, CGEventFlags flags) {
        const KeySym sym = keysymForVirtualKey(virtualKey);
        const KeyCode kc = sym ? XKeysymToKeycode(dpy_, sym) : 0;
        if (!kc) return;
        std::vector<KeyCode> mods = applyFlags(flags);
        std::set<KeyCode> pressing(mods.begin(), mods.end());
        pressing.insert(kc);
        record_.willPress(pressing);  // on disk before the server holds them
        for (KeyCode m : mods) {
            if (std::find(heldModifiers_.begin(), heldModifiers_.end(), m) == heldModifiers_.end()) {
                XTestFakeKeyEvent(dpy_, m, True, CurrentTime);
                heldModifiers_.push_back(m);
            }
        }
        XTestFakeKeyEvent(dpy_, kc, True, CurrentTime);
        held_.insert(kc);
    }

    void releaseKey(CGKeyCode virtualKey) {
        const KeySym sym = keysymForVirtualKey(virtualKey);
        const KeyCode kc = sym ? XKeysymToKeycode(dpy_, sym) : 0;
        std::set<KeyCode> released;
        if (kc && held_.erase(kc)) {
            XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
            released.insert(kc);
        }
        // Modifiers pressed for a key go up with it.
        for (auto it = heldModifiers_.rbegin(); it != heldModifiers_.rend(); ++it) {
            XTestFakeKeyEvent(dpy_, *it, False, CurrentTime);
            released.insert(*it);
        }
        heldModifiers_.clear();
        restoreSuspended();
        XSync(dpy_, False);
        record_.released(released);
    }

    // A key that yields `sym` without modifiers: one of the map's, or a spare one mapped to it.
    KeyCode keyFor(KeySym sym) {
        const KeyCode kc = XKeysymToKeycode(dpy_, sym);
        if (kc && XkbKeycodeToKeysym(dpy_, kc, 0, 0) == sym) return kc;
        if (spare_.empty()) return 0;
        const KeyCode spare = spare_[nextSpare_++ % spare_.size()];
        record_.willMap(spare, sym);
        KeySym syms[2] = {sym, sym};  // both levels, so Shift or Caps Lock cannot change it
        XChangeKeyboardMapping(dpy_, spare, 2, syms, 1);
        remapped_.insert(spare);
        XSync(dpy_, False);
        return spare;
    }

    void typeString(const std::u16string& units) {
        applyFlags(0);  // typed text goes out without the modifiers anyone holds
        const auto cps = codePoints(units);
        std::set<KeyCode> pressed;
        for (std::size_t i = 0; i < cps.size(); ++i) {
            if (cps[i] == U'\r' && i + 1 < cps.size() && cps[i + 1] == U'\n') continue;  // CR LF is one Return
            const KeyCode kc = keyFor(keysymForCodePoint(cps[i]));
            if (!kc) continue;
            if (!pressed.count(kc)) {
                record_.willPress({kc});
                pressed.insert(kc);
            }
            XTestFakeKeyEvent(dpy_, kc, True, CurrentTime);
            XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
        }
        restoreSuspended();
        XSync(dpy_, False);
        record_.released(pressed);
    }

    Display* dpy_;
    x11::HeldKeys record_;
    Atom userDataAtom_ = None;
    Atom posterAtom_ = None;
    Window window_ = None;
    int minKeycode_ = 8, maxKeycode_ = 255;
    std::vector<KeyCode> spare_;
    std::size_t nextSpare_ = 0;
    std::set<KeyCode> remapped_;
    std::set<KeyCode> held_;
    std::vector<KeyCode> heldModifiers_;
    std::vector<KeyCode> suspended_;  // others' modifiers released for our event, to press again
    std::optional<std::int64_t> publishedUserData_;
};

}  // namespace

std::unique_ptr<EventBackend> makeX11EventBackend() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
        XCloseDisplay(d);
        return nullptr;
    }
    return std::make_unique<X11EventBackend>(d);
}

}  // namespace quartz

namespace quartz {

void setHeldKeyRecordFolder(const std::string& folder) { gRecordFolder = folder; }

std::vector<std::string> repairKilledSources() {
    if (gRecordFolder.empty()) return {};
    Display* d = XOpenDisplay(nullptr);
    if (!d) return {};
    XSetErrorHandler(ignoreX11Errors);
    auto skipped = x11::HeldKeys::repair(d, gRecordFolder);
    XCloseDisplay(d);
    return skipped;
}

}  // namespace quartz
