// tavro-clipboard-owner: keeps serving clipboard contents handed to it by a writer (the X11 pasteboard
// of platform/appkit) after the writer has gone. Started by the writer with a fixed command line and
// the socket on descriptor 3 (protocol in X11OwnerWire.hpp); serves until another client takes the
// selection. A large value comes as a file's descriptor and is served from that file, a piece at a
// time, so an image of hundreds of MiB costs the owner no more memory than a piece.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../X11OwnerWire.hpp"

namespace {

namespace wire = appkit::x11::wire;

// Above this size a target goes out incrementally (INCR), in chunks of kChunk bytes.
constexpr std::size_t kIncrThreshold = 1 << 20;
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::uint64_t kMaxName = 4096;
constexpr std::uint64_t kMaxTargets = 4096;
constexpr std::uint64_t kMaxData = std::uint64_t{1} << 34;

// A target's value: its bytes, or `size` bytes at `offset` of the file open at `fd`.
struct OwnedTarget {
    Atom target = None;
    Atom type = None;
    std::vector<std::uint8_t> data;
    int fd = -1;
    std::uint64_t offset = 0, size = 0;
    std::uint64_t length() const { return fd >= 0 ? size : data.size(); }
};

struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    const OwnedTarget* value;
    std::uint64_t sent;
};

// Up to `out.size()` bytes of the value from `from`; what could be had (a file cut short gives less).
std::size_t readValue(const OwnedTarget& t, std::uint64_t from, std::vector<std::uint8_t>& out) {
    if (t.fd < 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), t.data.size() - from));
        std::copy_n(t.data.begin() + static_cast<std::ptrdiff_t>(from), n, out.begin());
        return n;
    }
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(t.fd, out.data() + got, out.size() - got, static_cast<off_t>(t.offset + from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// A passed file holds the value it is said to: a regular file at least that long.
bool holdsValue(int fd, std::uint64_t offset, std::uint64_t size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    const auto length = static_cast<std::uint64_t>(st.st_size);
    return offset <= length && size <= length - offset;
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }
int leaveOnIoError(Display*) { ::_exit(0); }

struct Request {
    std::string display;
    std::string selection;
    std::vector<wire::Target> targets;
};

bool readRequest(int fd, Request& r) {
    std::uint64_t count = 0;
    if (!wire::recvBytes(fd, r.display, kMaxName) || !wire::recvBytes(fd, r.selection, kMaxName) ||
        !wire::recvU64(fd, count) || count > kMaxTargets)
        return false;
    r.targets.resize(static_cast<std::size_t>(count));
    for (auto& t : r.targets) {
        std::uint64_t form = 0;
        if (!wire::recvBytes(fd, t.target, kMaxName) || !wire::recvBytes(fd, t.type, kMaxName) ||
            !wire::recvU64(fd, form))
            return false;
        if (form == wire::kInlineData) {
            if (!wire::recvBytes(fd, t.data, kMaxData)) return false;
        } else if (form == wire::kFileData) {
            if (!wire::recvU64(fd, t.offset) || !wire::recvU64(fd, t.size)) return false;
            t.fd = wire::recvDescriptor(fd);
            if (t.fd < 0 || !holdsValue(t.fd, t.offset, t.size)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The selection held for the writer, and what is being sent of it.
class Owner {
public:
    Owner(Display* d, Atom selection, std::vector<OwnedTarget> targets)
        : d_(d),
          selection_(selection),
          targets_(std::move(targets)),
          targetsAtom_(XInternAtom(d, "TARGETS", False)),
          timestampAtom_(XInternAtom(d, "TIMESTAMP", False)),
          incrAtom_(XInternAtom(d, "INCR", False)),
          multipleAtom_(XInternAtom(d, "MULTIPLE", False)),
          window_(XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0)) {
        XSelectInput(d, window_, PropertyChangeMask);
    }

    // A real server time to claim with, taken from a property change on our own window.
    Time serverTime() {
        XChangeProperty(d_, window_, XInternAtom(d_, "_TAVRO_OWNER_TIME", False), XA_STRING, 8, PropModeAppend, nullptr,
                        0);
        XEvent ev;
        do {
            XNextEvent(d_, &ev);
        } while (!(ev.type == PropertyNotify && ev.xproperty.window == window_));
        return ev.xproperty.time;
    }

    bool claim(Time at) {
        claimed_ = at;
        XSetSelectionOwner(d_, selection_, window_, at);
        return XGetSelectionOwner(d_, selection_) == window_;
    }

    // Serves until another client takes the selection.
    void run() {
        XEvent ev;
        for (;;) {
            XNextEvent(d_, &ev);
            if (ev.type == SelectionClear && ev.xselectionclear.selection == selection_) return;
            if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
                continueTransfer(ev.xproperty);
            } else if (ev.type == SelectionRequest) {
                answer(ev.xselectionrequest);
            }
        }
    }

private:
    // Puts one target into `property` of the requestor; the property, or None when refused.
    Atom serve(Window requestor, Atom target, Atom property) {
        if (target == targetsAtom_) {
            std::vector<long> atoms{static_cast<long>(targetsAtom_), static_cast<long>(timestampAtom_),
                                    static_cast<long>(multipleAtom_)};
            for (const auto& t : targets_) atoms.push_back(static_cast<long>(t.target));
            XChangeProperty(d_, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
            return property;
        }
        if (target == timestampAtom_) {
            const long t = static_cast<long>(claimed_);
            XChangeProperty(d_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&t), 1);
            return property;
        }
        auto it =
            std::find_if(targets_.begin(), targets_.end(), [&](const OwnedTarget& t) { return t.target == target; });
        if (it == targets_.end()) return None;
        if (it->length() > kIncrThreshold) {
            XSelectInput(d_, requestor, PropertyChangeMask);
            // The size as a lower bound where it does not fit the 32-bit field.
            const long size = static_cast<long>(std::min<std::uint64_t>(it->length(), 0x7FFFFFFF));
            XChangeProperty(d_, requestor, property, incrAtom_, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            transfers_.push_back(Transfer{requestor, property, it->type, &*it, 0});
        } else {
            piece_.resize(static_cast<std::size_t>(it->length()));
            const std::size_t n = readValue(*it, 0, piece_);
            if (n != piece_.size()) return None;  // the file no longer holds it whole
            XChangeProperty(d_, requestor, property, it->type, 8, PropModeReplace, piece_.data(), static_cast<int>(n));
        }
        return property;
    }

    // The requestor took the last chunk of an incremental transfer: the next one, or the empty end.
    void continueTransfer(const XPropertyEvent& e) {
        auto it = std::find_if(transfers_.begin(), transfers_.end(),
                               [&](const Transfer& t) { return t.requestor == e.window && t.property == e.atom; });
        if (it == transfers_.end()) return;
        piece_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, it->value->length() - it->sent)));
        // A file cut short ends the value early: the reader sees it shorter than announced.
        const std::size_t n = readValue(*it->value, it->sent, piece_);
        XChangeProperty(d_, it->requestor, it->property, it->type, 8, PropModeReplace, piece_.data(),
                        static_cast<int>(n));
        it->sent += n;
        if (n == 0) {  // the empty chunk ends the transfer
            XSelectInput(d_, it->requestor, NoEventMask);
            transfers_.erase(it);
        }
        XFlush(d_);
    }

    // A list of (target, property) pairs on the requestor; refused pairs get property None.
    Atom serveMultiple(const XSelectionRequestEvent& req) {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* raw = nullptr;
        Atom property = req.property;
        if (req.property == None ||
            XGetWindowProperty(d_, req.requestor, req.property, 0, 1 << 16, False, AnyPropertyType, &type, &format, &n,
                               &after, &raw) != Success ||
            !raw || format != 32) {
            property = None;
        } else {
            std::vector<long> pairs(reinterpret_cast<const long*>(raw), reinterpret_cast<const long*>(raw) + n);
            for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
                const auto target = static_cast<Atom>(pairs[i]);
                const auto into = static_cast<Atom>(pairs[i + 1]);
                if (target == multipleAtom_ || into == None || serve(req.requestor, target, into) == None)
                    pairs[i + 1] = None;
            }
            XChangeProperty(d_, req.requestor, req.property, type, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
        }
        if (raw) XFree(raw);
        return property;
    }

    void answer(const XSelectionRequestEvent& req) {
        Atom property = req.property == None ? req.target : req.property;
        if (req.selection != selection_) {
            property = None;
        } else if (req.target == multipleAtom_) {
            property = serveMultiple(req);
        } else {
            property = serve(req.requestor, req.target, property);
        }
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = d_;
        reply.xselection.requestor = req.requestor;
        reply.xselection.selection = req.selection;
        reply.xselection.target = req.target;
        reply.xselection.property = property;
        reply.xselection.time = req.time;
        XSendEvent(d_, req.requestor, False, NoEventMask, &reply);
        XFlush(d_);
    }

    Display* d_;
    Atom selection_;
    std::vector<OwnedTarget> targets_;
    Atom targetsAtom_, timestampAtom_, incrAtom_, multipleAtom_;
    Window window_;
    Time claimed_ = CurrentTime;
    std::vector<Transfer> transfers_;
    std::vector<std::uint8_t> piece_;  // what goes out next, read from the value
};

}  // namespace

int main() {
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    if (::chdir("/") != 0) { /* stays where it was */
    }
    const int fd = wire::kOwnerSocketFd;
    Request request;
    if (!readRequest(fd, request)) return 1;  // the writer went away: nothing was taken

    const char fail = 'F';
    Display* d = XOpenDisplay(request.display.c_str());
    if (!d) {
        (void)wire::sendAll(fd, &fail, 1);
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    XSetIOErrorHandler(leaveOnIoError);
    std::vector<OwnedTarget> targets;
    for (auto& t : request.targets)
        targets.push_back(OwnedTarget{XInternAtom(d, t.target.c_str(), False), XInternAtom(d, t.type.c_str(), False),
                                      std::move(t.data), t.fd, t.offset, t.size});
    request.targets.clear();
    Owner owner(d, XInternAtom(d, request.selection.c_str(), False), std::move(targets));

    const Time claimed = owner.serverTime();
    std::uint8_t ready[5] = {'T'};
    const auto stamp = static_cast<std::uint32_t>(claimed);
    for (int i = 0; i < 4; ++i) ready[1 + i] = static_cast<std::uint8_t>(stamp >> (8 * i));
    char go = 0;
    // The writer records what it needs before the selection changes hands; without its word, nothing is taken.
    if (!wire::sendAll(fd, ready, sizeof ready) || !wire::recvAll(fd, &go, 1) || go != 'C') return 0;
    if (!owner.claim(claimed)) {
        (void)wire::sendAll(fd, &fail, 1);
        return 1;
    }
    const char owned = 'R';
    (void)wire::sendAll(fd, &owned, 1);
    ::close(fd);

    owner.run();
    XCloseDisplay(d);
    return 0;
}
