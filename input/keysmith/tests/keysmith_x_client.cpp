// A small X client for keysmith's tests.
//   window            a focused window that reports what reaches it, one line each:
//                     "ready", "typed <hex utf-8> <tag>", "pasted <hex utf-8> <tag>", where <tag> is the
//                     event user data the poster publishes, in hex, at that moment, or "none"
//                     and "released" when V goes up with Control held
//   own T=HEX|@FILE   owns CLIPBOARD with these targets (data in hex, or read from FILE); "owned", then "lost" when
//   another client takes it
//                     ("--no-targets" among them: TARGETS requests are refused; "--slow": each request
//                     is announced with "asked" and answered a quarter second later; "--piece-ms=N": N ms
//                     before each incremental piece; "--announce=N": an incremental transfer announces N
//                     bytes; "--mute": targets listed, none handed over). Like many owners it
//                     keeps Xlib's default error handling: an X error (a requestor's window gone) ends it
//   own-later ...     as own, but prints "waiting" and claims the clipboard at its first input line
//   read T            prints "data <hex>" or "none" (TARGETS: "targets name name ...")
//   read-multiple T.. reads several targets in one MULTIPLE request: one "data <hex>" or "none" each
//   release           owns CLIPBOARD and exits, leaving the clipboard without an owner
//   windows           prints "windows N": the top-level windows on the server
//   keys              prints "keys" and the keysym names of the keys held down on the server
//   keycodes          prints the keycodes of the keys held down
//   unicode-mapped    prints "unicode-mapped N": keycodes mapped to Unicode keysyms
//   press K / lift K  presses or releases the key of keysym name K through XTest (as a user would hold it)
// The window's lines end with the modifier state of the event in hex ("state=<hex>").
// Every mode ends when its standard input closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

Display* dpy = nullptr;
Atom clipboard, targetsAtom, incrAtom, utf8Atom, transferAtom, userDataAtom;

std::string hex(const unsigned char* p, std::size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(d[p[i] >> 4]);
        s.push_back(d[p[i] & 15]);
    }
    return s.empty() ? "-" : s;
}

std::vector<unsigned char> unhex(const std::string& s) {
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool stdinClosed(int timeoutMs) {
    pollfd p[2] = {{0, POLLIN, 0}, {ConnectionNumber(dpy), POLLIN, 0}};
    if (XPending(dpy)) return false;
    poll(p, 2, timeoutMs);
    if (p[0].revents & (POLLIN | POLLHUP)) {
        char c;
        if (read(0, &c, 1) <= 0) return true;
    }
    return false;
}

std::string tagNow() {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string out = "none";
    const Window poster = XGetSelectionOwner(dpy, XInternAtom(dpy, "_TAVRO_EVENT_POSTER", False));
    if (poster == None) return out;
    if (XGetWindowProperty(dpy, poster, userDataAtom, 0, 2, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
        if (format == 32 && n == 2) {
            const long* l = reinterpret_cast<const long*>(data);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%016llx",
                          (static_cast<unsigned long long>(l[1]) << 32) |
                              (static_cast<unsigned long long>(l[0]) & 0xffffffffULL));
            out = buf;
        }
        XFree(data);
    }
    return out;
}

void appendUtf8(std::string& s, unsigned long cp) {
    if (cp < 0x80) s.push_back(static_cast<char>(cp));
    else if (cp < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Reads CLIPBOARD as `target` into `out` (INCR included); false when refused or timed out.
bool readSelection(Window w, Atom target, std::vector<unsigned char>& out, Atom* typeOut = nullptr) {
    XConvertSelection(dpy, clipboard, target, transferAtom, w, CurrentTime);
    XFlush(dpy);
    XEvent ev;
    for (int waited = 0;;) {
        if (XCheckTypedWindowEvent(dpy, w, SelectionNotify, &ev)) break;
        if (waited > 3000) return false;
        usleep(1000);
        ++waited;
    }
    if (ev.xselection.property == None) return false;
    // Property changes before the reply (the owner's INCR announcement) are not chunks.
    XSync(dpy, False);
    while (XCheckTypedWindowEvent(dpy, w, PropertyNotify, &ev)) {
    }
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(dpy, w, transferAtom, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &n, &after, &data);
    if (typeOut) *typeOut = type;
    if (type == incrAtom) {
        if (data) XFree(data);
        for (int waited = 0;;) {
            if (XCheckTypedWindowEvent(dpy, w, PropertyNotify, &ev)) {
                if (ev.xproperty.atom != transferAtom || ev.xproperty.state != PropertyNewValue) continue;
                XGetWindowProperty(dpy, w, transferAtom, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &n,
                                   &after, &data);
                if (typeOut) *typeOut = type;
                if (n == 0) {
                    if (data) XFree(data);
                    return true;
                }
                out.insert(out.end(), data, data + n);
                XFree(data);
                waited = 0;
                continue;
            }
            if (waited > 3000) return false;
            usleep(1000);
            ++waited;
        }
    }
    if (data) {
        if (format == 32) {
            const long* l = reinterpret_cast<const long*>(data);
            for (unsigned long i = 0; i < n; ++i) {
                const auto v = static_cast<unsigned int>(l[i]);
                for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(v >> (8 * k)));
            }
        } else {
            out.insert(out.end(), data, data + n * (format / 8));
        }
        XFree(data);
    }
    return true;
}

Window makeWindow(long mask) {
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 200, 100, 0, 0, 0xffffff);
    XSelectInput(dpy, w, mask | PropertyChangeMask);
    return w;
}

std::string stateOf(const XEvent& ev) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " state=%x", ev.xkey.state);
    return buf;
}

int windowsMode() {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return 1;
    if (children) XFree(children);
    say("windows " + std::to_string(n));
    return 0;
}

int keysMode() {
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    std::string line = "keys";
    for (int kc = 8; kc < 256; ++kc) {
        if (!(keys[kc / 8] & (1 << (kc % 8)))) continue;
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(kc), 1, &per);
        const KeySym sym = syms && per > 0 ? syms[0] : NoSymbol;
        if (syms) XFree(syms);
        const char* name = sym ? XKeysymToString(sym) : nullptr;
        line += " ";
        line += name ? name : std::to_string(kc);
    }
    say(line);
    return 0;
}

// The keycodes of the keys held down, in decimal.
int keycodesMode() {
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    std::string line;
    for (int kc = 8; kc < 256; ++kc)
        if (keys[kc / 8] & (1 << (kc % 8))) line += (line.empty() ? "" : " ") + std::to_string(kc);
    say(line);
    return 0;
}

// How many keycodes are mapped to Unicode keysyms (as a typist maps spare keycodes).
int unicodeMappedMode() {
    int minKc = 8, maxKc = 255, per = 0;
    XDisplayKeycodes(dpy, &minKc, &maxKc);
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(minKc), maxKc - minKc + 1, &per);
    int n = 0;
    for (int i = 0; map && i < (maxKc - minKc + 1); ++i)
        if (per > 0 && map[i * per] >= 0x01000000 && map[i * per] <= 0x0110FFFF) ++n;
    if (map) XFree(map);
    say("unicode-mapped " + std::to_string(n));
    return 0;
}

int fakeKey(const char* name, bool press) {
    const KeySym sym = XStringToKeysym(name);
    const KeyCode kc = sym ? XKeysymToKeycode(dpy, sym) : 0;
    if (!kc) return 1;
    XTestFakeKeyEvent(dpy, kc, press ? True : False, CurrentTime);
    XSync(dpy, False);
    return 0;
}

int windowMode() {
    Window w = makeWindow(KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    const long pid = getpid();
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XStoreName(dpy, w, "keysmith test window");
    XMapRaised(dpy, w);
    for (;;) {
        if (stdinClosed(50)) return 0;
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapNotify) {
                XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
                XSync(dpy, False);
                say("ready");
            } else if (ev.type == MappingNotify) {
                XRefreshKeyboardMapping(&ev.xmapping);
            } else if (ev.type == KeyRelease) {
                const KeySym sym = XLookupKeysym(&ev.xkey, 0);
                if ((ev.xkey.state & ControlMask) && sym == XK_v) say("released");
            } else if (ev.type == KeyPress) {
                const std::string tag = tagNow();
                const bool shift = ev.xkey.state & ShiftMask;
                KeySym sym = XLookupKeysym(&ev.xkey, shift ? 1 : 0);
                if (sym == NoSymbol && shift) sym = XLookupKeysym(&ev.xkey, 0);
                if (sym == XK_Control_L || sym == XK_Control_R || sym == XK_Shift_L || sym == XK_Shift_R) continue;
                if ((ev.xkey.state & ControlMask) && (sym == XK_v || sym == XK_V)) {
                    std::vector<unsigned char> data;
                    if (readSelection(w, utf8Atom, data))
                        say("pasted " + hex(data.data(), data.size()) + " " + tag + stateOf(ev));
                    else say("pasted none " + tag + stateOf(ev));
                    continue;
                }
                std::string text;
                if (sym == XK_Return) text = "\n";
                else if (sym == XK_Tab) text = "\t";
                else if (sym >= 0x01000000 && sym <= 0x0110FFFF) appendUtf8(text, sym - 0x01000000);
                else if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) appendUtf8(text, sym);
                else text = "?";
                say("typed " + hex(reinterpret_cast<const unsigned char*>(text.data()), text.size()) + " " + tag +
                    stateOf(ev));
            }
        }
    }
}

int ownMode(int argc, char** argv, bool later) {
    std::vector<std::pair<Atom, std::vector<unsigned char>>> targets;
    bool listTargets = true;
    bool slow = false;
    bool mute = false;  // lists its targets, never hands one over
    int pieceMs = 0;    // a pause before each incremental piece: an owner that sends slowly
    long announce = 0;  // announced instead of the real size: an owner of more than the test holds
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--mute") {
            mute = true;
            continue;
        }
        if (a.rfind("--piece-ms=", 0) == 0) {
            pieceMs = std::atoi(a.c_str() + 11);
            continue;
        }
        if (a.rfind("--announce=", 0) == 0) {  // the size an incremental transfer announces
            announce = std::atol(a.c_str() + 11);
            continue;
        }
        if (a == "--no-targets") {  // an owner that cannot list what it holds
            listTargets = false;
            continue;
        }
        if (a == "--slow") {
            slow = true;
            continue;
        }
        const auto eq = a.find('=');
        std::string value = a.substr(eq + 1);
        std::vector<unsigned char> data;
        if (!value.empty() && value[0] == '@') {  // large data comes in a file
            FILE* f = std::fopen(value.c_str() + 1, "rb");
            if (!f) return 1;
            unsigned char buf[65536];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.insert(data.end(), buf, buf + n);
            std::fclose(f);
        } else {
            data = unhex(value);
        }
        targets.emplace_back(XInternAtom(dpy, a.substr(0, eq).c_str(), False), std::move(data));
    }
    Window w = makeWindow(0);
    if (later) {
        say("waiting");
        char c = 0;
        while (read(0, &c, 1) == 1 && c != '\n') {
        }
        if (c != '\n') return 0;
    }
    XSetSelectionOwner(dpy, clipboard, w, CurrentTime);
    if (XGetSelectionOwner(dpy, clipboard) != w) return 1;
    say("owned");
    // Data above 1 MiB goes out incrementally, 64 KiB a time, as toolkits send large images.
    struct Incr {
        Window requestor;
        Atom property, type;
        const std::vector<unsigned char>* data;
        std::size_t offset;
    };
    std::vector<Incr> incr;
    for (;;) {
        if (stdinClosed(50)) return 0;
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == SelectionClear) {
                say("lost");
                return 0;
            }
            if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
                for (auto it = incr.begin(); it != incr.end(); ++it) {
                    if (it->requestor != ev.xproperty.window || it->property != ev.xproperty.atom) continue;
                    if (pieceMs > 0) usleep(static_cast<useconds_t>(pieceMs) * 1000);
                    const std::size_t n = std::min<std::size_t>(65536, it->data->size() - it->offset);
                    XChangeProperty(dpy, it->requestor, it->property, it->type, 8, PropModeReplace,
                                    it->data->data() + it->offset, static_cast<int>(n));
                    it->offset += n;
                    if (n == 0) incr.erase(it);
                    XFlush(dpy);
                    break;
                }
                continue;
            }
            if (ev.type != SelectionRequest) continue;
            XSelectionRequestEvent& r = ev.xselectionrequest;
            if (slow) {
                say("asked");
                usleep(250 * 1000);
            }
            if (mute && r.target != targetsAtom) continue;
            XEvent reply{};
            reply.xselection = {SelectionNotify, 0, True, dpy, r.requestor, r.selection, r.target, None, r.time};
            if (r.target == targetsAtom) {
                if (listTargets) {
                    std::vector<long> atoms{static_cast<long>(targetsAtom)};
                    for (auto& t : targets) atoms.push_back(static_cast<long>(t.first));
                    XChangeProperty(dpy, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
                    reply.xselection.property = r.property;
                }
            } else {
                for (auto& t : targets) {
                    if (t.first != r.target) continue;
                    if (t.second.size() > (1u << 20)) {
                        XSelectInput(dpy, r.requestor, PropertyChangeMask);
                        const long size = announce > 0 ? announce : static_cast<long>(t.second.size());
                        XChangeProperty(dpy, r.requestor, r.property, incrAtom, 32, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(&size), 1);
                        incr.push_back(Incr{r.requestor, r.property, r.target, &t.second, 0});
                    } else {
                        XChangeProperty(dpy, r.requestor, r.property, r.target, 8, PropModeReplace, t.second.data(),
                                        static_cast<int>(t.second.size()));
                    }
                    reply.xselection.property = r.property;
                }
            }
            XSendEvent(dpy, r.requestor, False, 0, &reply);
            XFlush(dpy);
        }
    }
}

// The clipboard's `target` into `data`; says "none" when there is nothing to read.
bool readClipboard(Atom target, std::vector<unsigned char>& data) {
    Window w = makeWindow(0);
    if (XGetSelectionOwner(dpy, clipboard) != None && readSelection(w, target, data)) return true;
    say("none");
    return false;
}

int readMode(const char* name) {
    std::vector<unsigned char> data;
    const Atom target = XInternAtom(dpy, name, False);
    if (!readClipboard(target, data)) return 0;
    if (target == targetsAtom) {
        std::string line = "targets";
        for (std::size_t i = 0; i + 3 < data.size(); i += 4) {
            const Atom a =
                data[i] | (data[i + 1] << 8) | (data[i + 2] << 16) | (static_cast<unsigned long>(data[i + 3]) << 24);
            char* n = XGetAtomName(dpy, a);
            line += " ";
            line += n ? n : "?";
            if (n) XFree(n);
        }
        say(line);
        return 0;
    }
    say("data " + hex(data.data(), data.size()));
    return 0;
}

// The target's data into a file, for values too large for a line: "size N", or "none".
int readFileMode(const char* name, const char* path) {
    std::vector<unsigned char> data;
    if (!readClipboard(XInternAtom(dpy, name, False), data)) return 0;
    FILE* f = std::fopen(path, "wb");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size()) return 1;
    std::fclose(f);
    say("size " + std::to_string(data.size()));
    return 0;
}

int readMultipleMode(int argc, char** argv) {
    Window w = makeWindow(0);
    const Atom multiple = XInternAtom(dpy, "MULTIPLE", False);
    const Atom pairsProp = XInternAtom(dpy, "_TEST_MULTIPLE", False);
    std::vector<long> pairs;
    for (int i = 0; i < argc; ++i) {
        pairs.push_back(static_cast<long>(XInternAtom(dpy, argv[i], False)));
        pairs.push_back(static_cast<long>(XInternAtom(dpy, ("_TEST_PART" + std::to_string(i)).c_str(), False)));
    }
    XChangeProperty(dpy, w, pairsProp, XInternAtom(dpy, "ATOM_PAIR", False), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    XConvertSelection(dpy, clipboard, multiple, pairsProp, w, CurrentTime);
    XFlush(dpy);
    XEvent ev;
    for (int waited = 0; !XCheckTypedWindowEvent(dpy, w, SelectionNotify, &ev); ++waited) {
        if (waited > 3000) return 1;
        usleep(1000);
    }
    if (ev.xselection.property == None) {
        say("refused");
        return 0;
    }
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(dpy, w, pairsProp, 0, 1 << 16, False, AnyPropertyType, &type, &format, &n, &after, &data);
    const long* answered = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i + 1 < n; i += 2) {
        unsigned char* part = nullptr;
        unsigned long len = 0;
        if (answered[i + 1] == None ||
            XGetWindowProperty(dpy, w, static_cast<Atom>(answered[i + 1]), 0, LONG_MAX / 4, True, AnyPropertyType,
                               &type, &format, &len, &after, &part) != Success ||
            type == None) {
            say("none");
        } else {
            say("data " + hex(part, len));
        }
        if (part) XFree(part);
    }
    if (data) XFree(data);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // A core-protocol client: its key map follows MappingNotify, as a keysym remapping typist expects.
    XkbIgnoreExtension(True);
    dpy = XOpenDisplay(nullptr);
    if (!dpy) return 3;
    clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    targetsAtom = XInternAtom(dpy, "TARGETS", False);
    incrAtom = XInternAtom(dpy, "INCR", False);
    utf8Atom = XInternAtom(dpy, "UTF8_STRING", False);
    transferAtom = XInternAtom(dpy, "_TEST_TRANSFER", False);
    userDataAtom = XInternAtom(dpy, "_TAVRO_EVENT_SOURCE_USER_DATA", False);
    const std::string mode = argv[1];
    if (mode == "window") return windowMode();
    if (mode == "own" || mode == "own-later") return ownMode(argc - 2, argv + 2, mode == "own-later");
    if (mode == "read" && argc == 3) return readMode(argv[2]);
    if (mode == "read-file" && argc == 4) return readFileMode(argv[2], argv[3]);
    if (mode == "read-multiple") return readMultipleMode(argc - 2, argv + 2);
    if (mode == "windows") return windowsMode();
    if (mode == "keys") return keysMode();
    if (mode == "keycodes") return keycodesMode();
    if (mode == "unicode-mapped") return unicodeMappedMode();
    if ((mode == "press" || mode == "lift") && argc == 3) return fakeKey(argv[2], mode == "press");
    if (mode == "release") {
        Window w = makeWindow(0);
        XSetSelectionOwner(dpy, clipboard, w, CurrentTime);
        XSync(dpy, False);
        XCloseDisplay(dpy);
        return 0;
    }
    return 2;
}
