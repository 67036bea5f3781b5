#include "X11SelectionOwner.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace appkit::x11 {

namespace {

// Above this size a target goes out incrementally (INCR), in chunks of kChunk bytes.
constexpr std::size_t kIncrThreshold = 1 << 20;
constexpr std::size_t kChunk = 256 * 1024;

struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    const std::vector<std::uint8_t>* data;
    std::size_t offset;
};

int ignoreErrors(Display*, XErrorEvent*) { return 0; }
int leaveOnIoError(Display*) { ::_exit(0); }

bool writeFully(int fd, const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    while (n > 0) {
        const ssize_t w = ::write(fd, b, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        b += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

[[noreturn]] void runOwner(const std::string& displayName, Atom selection, const std::vector<OwnedTarget>& targets,
                           int readyFd) {
    // Out of the way of the standard descriptors we are about to replace.
    if (const int high = ::fcntl(readyFd, F_DUPFD, 10); high >= 0) readyFd = high;
    ::setsid();
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    if (::chdir("/") != 0) { /* stays where it was */ }
    // Keep nothing of the writer's: its pipes must close when it exits.
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
    }
    if (readyFd != 3) {
        ::dup2(readyFd, 3);
        readyFd = 3;
    }
    ::close_range(4, ~0U, 0);

    const char fail = 'F';
    Display* d = XOpenDisplay(displayName.c_str());
    if (!d) {
        writeFully(readyFd, &fail, 1);
        ::_exit(1);
    }
    XSetErrorHandler(ignoreErrors);
    XSetIOErrorHandler(leaveOnIoError);
    const Atom targetsAtom = XInternAtom(d, "TARGETS", False);
    const Atom timestampAtom = XInternAtom(d, "TIMESTAMP", False);
    const Atom incrAtom = XInternAtom(d, "INCR", False);
    const Atom multipleAtom = XInternAtom(d, "MULTIPLE", False);
    const Atom stampProp = XInternAtom(d, "_TAVRO_OWNER_TIME", False);

    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    // A real server time to claim with, taken from a property change on our own window.
    XChangeProperty(d, w, stampProp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev;
    do {
        XNextEvent(d, &ev);
    } while (!(ev.type == PropertyNotify && ev.xproperty.window == w));
    const Time claimed = ev.xproperty.time;
    XSetSelectionOwner(d, selection, w, claimed);
    if (XGetSelectionOwner(d, selection) != w) {
        writeFully(readyFd, &fail, 1);
        ::_exit(1);
    }
    std::uint8_t ready[5] = {'R'};
    const auto stamp = static_cast<std::uint32_t>(claimed);
    for (int i = 0; i < 4; ++i) ready[1 + i] = static_cast<std::uint8_t>(stamp >> (8 * i));
    writeFully(readyFd, ready, sizeof ready);
    ::close(readyFd);

    std::vector<Transfer> transfers;
    // Puts one target into `property` of the requestor; the property, or None when refused.
    auto serve = [&](Window requestor, Atom target, Atom property) -> Atom {
        if (target == targetsAtom) {
            std::vector<long> atoms{static_cast<long>(targetsAtom), static_cast<long>(timestampAtom),
                                    static_cast<long>(multipleAtom)};
            for (const auto& t : targets) atoms.push_back(static_cast<long>(t.target));
            XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
            return property;
        }
        if (target == timestampAtom) {
            const long t = static_cast<long>(claimed);
            XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&t), 1);
            return property;
        }
        auto it = std::find_if(targets.begin(), targets.end(), [&](const OwnedTarget& t) { return t.target == target; });
        if (it == targets.end()) return None;
        if (it->data.size() > kIncrThreshold) {
            XSelectInput(d, requestor, PropertyChangeMask);
            const long size = static_cast<long>(it->data.size());
            XChangeProperty(d, requestor, property, incrAtom, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            transfers.push_back(Transfer{requestor, property, it->type, &it->data, 0});
        } else {
            XChangeProperty(d, requestor, property, it->type, 8, PropModeReplace, it->data.data(),
                            static_cast<int>(it->data.size()));
        }
        return property;
    };
    for (;;) {
        XNextEvent(d, &ev);
        if (ev.type == SelectionClear && ev.xselectionclear.selection == selection) break;
        if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
            auto it = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) {
                return t.requestor == ev.xproperty.window && t.property == ev.xproperty.atom;
            });
            if (it == transfers.end()) continue;
            const std::size_t n = std::min(kChunk, it->data->size() - it->offset);
            XChangeProperty(d, it->requestor, it->property, it->type, 8, PropModeReplace,
                            it->data->data() + it->offset, static_cast<int>(n));
            it->offset += n;
            if (n == 0) {  // the empty chunk ends the transfer
                XSelectInput(d, it->requestor, NoEventMask);
                transfers.erase(it);
            }
            XFlush(d);
            continue;
        }
        if (ev.type != SelectionRequest) continue;
        const XSelectionRequestEvent& req = ev.xselectionrequest;
        Atom property = req.property == None ? req.target : req.property;
        if (req.selection != selection) {
            property = None;
        } else if (req.target == multipleAtom) {
            // A list of (target, property) pairs on the requestor; refused pairs get property None.
            Atom type = None;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* raw = nullptr;
            if (req.property == None ||
                XGetWindowProperty(d, req.requestor, req.property, 0, 1 << 16, False, AnyPropertyType, &type, &format,
                                   &n, &after, &raw) != Success || !raw || format != 32) {
                property = None;
            } else {
                std::vector<long> pairs(reinterpret_cast<const long*>(raw), reinterpret_cast<const long*>(raw) + n);
                for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
                    const auto target = static_cast<Atom>(pairs[i]);
                    const auto into = static_cast<Atom>(pairs[i + 1]);
                    if (target == multipleAtom || into == None || serve(req.requestor, target, into) == None)
                        pairs[i + 1] = None;
                }
                XChangeProperty(d, req.requestor, req.property, type, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
            }
            if (raw) XFree(raw);
        } else {
            property = serve(req.requestor, req.target, property);
        }
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = d;
        reply.xselection.requestor = req.requestor;
        reply.xselection.selection = req.selection;
        reply.xselection.target = req.target;
        reply.xselection.property = property;
        reply.xselection.time = req.time;
        XSendEvent(d, req.requestor, False, NoEventMask, &reply);
        XFlush(d);
    }
    XCloseDisplay(d);
    ::_exit(0);
}

}  // namespace

std::optional<std::uint32_t> startSelectionOwner(const std::string& displayName, unsigned long selection,
                                                 std::vector<OwnedTarget> targets, int inheritedFd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(fds[0]);
        ::close(inheritedFd);
        const pid_t owner = ::fork();
        if (owner != 0) ::_exit(owner > 0 ? 0 : 1);
        runOwner(displayName, selection, targets, fds[1]);
    }
    ::close(fds[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::uint8_t reply[5] = {};
    std::size_t got = 0;
    while (got < sizeof reply) {
        pollfd p{fds[0], POLLIN, 0};
        const int r = ::poll(&p, 1, 3000);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        const ssize_t n = ::read(fds[0], reply + got, sizeof reply - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (reply[0] != 'R') break;
    }
    ::close(fds[0]);
    if (got != sizeof reply || reply[0] != 'R') return std::nullopt;
    std::uint32_t stamp = 0;
    for (int i = 0; i < 4; ++i) stamp |= std::uint32_t{reply[1 + i]} << (8 * i);
    return stamp;
}

}  // namespace appkit::x11
