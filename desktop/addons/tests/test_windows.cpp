// addon_test_windows CLASS WxH... : maps one top-level window of that WM_CLASS class per size (the
// first given ends up at the back; a size ending in "u" is created but left unmapped), plus a child
// window inside the first one, and prints "ready <first> <second> ... <child>". Reads lines and
// answers each: "hints <id>" with "input <0|1> takefocus <0|1>", "where <id>" with "at <x> <y>" (its
// top-left on the root window), "focus" with "focus <id>", "hide <id>" (withdrawn) with "hidden" and
// "show <id>" with "shown" once it is mapped; a show writes the input hint true first, as toolkits
// do each time they show a window. Ends at end of input.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    Window root = DefaultRootWindow(d);
    Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    Atom takeFocus = XInternAtom(d, "WM_TAKE_FOCUS", False);
    Atom protocols[] = {XInternAtom(d, "WM_DELETE_WINDOW", False), takeFocus};
    std::vector<Window> windows;
    std::vector<Window> unmapped;
    for (int i = 2; i < argc; ++i) {
        unsigned w = 0, h = 0;
        char hidden = 0;
        const int got = std::sscanf(argv[i], "%ux%u%c", &w, &h, &hidden);
        if (got < 2 || (got == 3 && hidden != 'u')) return 2;
        XSetWindowAttributes a{};
        a.event_mask = StructureNotifyMask;
        Window win = XCreateWindow(d, root, 10 * i, 20 * i, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWEventMask, &a);
        XClassHint cls{argv[1], argv[1]};
        XSetClassHint(d, win, &cls);
        unsigned long pid = static_cast<unsigned long>(getpid());
        XChangeProperty(d, win, pidAtom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = True;
        XSetWMHints(d, win, &hints);
        XSetWMProtocols(d, win, protocols, 2);
        if (got == 2) {
            XMapWindow(d, win);
            unmapped.push_back(win);
        }
        windows.push_back(win);
    }
    Window child = XCreateSimpleWindow(d, windows.front(), 5, 5, 50, 50, 0, 0, 0);
    XMapWindow(d, child);
    // A window manager that is still starting can drop a map request it was sent: ask again for the
    // windows still unmapped whenever a quarter second passes without events.
    auto waitMapped = [&](std::vector<Window> pending) {
        XFlush(d);
        while (!pending.empty()) {
            if (XPending(d) == 0) {
                pollfd p{ConnectionNumber(d), POLLIN, 0};
                if (poll(&p, 1, 250) == 0) {
                    for (Window w : pending) XMapWindow(d, w);
                    XFlush(d);
                    continue;
                }
            }
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify) std::erase(pending, e.xmap.window);
        }
        XSync(d, False);
    };
    waitMapped(unmapped);
    std::cout << "ready";
    for (Window w : windows) std::cout << ' ' << w;
    std::cout << ' ' << child << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream in(line);
        std::string word;
        unsigned long id = 0;
        in >> word >> id;
        if (word == "focus") {
            Window f = None;
            int revert = 0;
            XGetInputFocus(d, &f, &revert);
            std::cout << "focus " << f << std::endl;
            continue;
        }
        if (word == "where") {
            int x = 0, y = 0;
            Window c = None;
            XTranslateCoordinates(d, id, root, 0, 0, &x, &y, &c);
            std::cout << "at " << x << ' ' << y << std::endl;
            continue;
        }
        if (word == "hide") {
            XWithdrawWindow(d, id, DefaultScreen(d));
            XEvent e;
            do XNextEvent(d, &e);
            while (!(e.type == UnmapNotify && e.xunmap.window == id));
            XSync(d, False);
            std::cout << "hidden" << std::endl;
            continue;
        }
        if (word == "show") {
            XWMHints hints{};
            hints.flags = InputHint;
            hints.input = True;
            XSetWMHints(d, id, &hints);
            XMapWindow(d, id);
            waitMapped({id});
            std::cout << "shown" << std::endl;
            continue;
        }
        if (word != "hints") continue;
        XWMHints* h = XGetWMHints(d, id);
        int input = h && (h->flags & InputHint) ? (h->input ? 1 : 0) : -1;
        if (h) XFree(h);
        Atom* list = nullptr;
        int n = 0, focus = 0;
        if (XGetWMProtocols(d, id, &list, &n) && list) {
            for (int i = 0; i < n; ++i) focus |= list[i] == takeFocus;
            XFree(list);
        }
        std::cout << "input " << input << " takefocus " << focus << std::endl;
    }
    XCloseDisplay(d);
    return 0;
}
