#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <memory>
#include <thread>

#include "appkit/DragAndDrop.hpp"
#include "appkit/Pasteboard.hpp"
#include "appkit/X11SelectionData.hpp"
#include "testsupport/Sanitizers.hpp"
#include "testsupport/XvfbServer.hpp"

namespace {

using namespace std::chrono_literals;
using appkit::x11::IncrementalTransfer;
using Step = IncrementalTransfer::Step;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t v = 7) { return std::vector<std::uint8_t>(n, v); }

TEST(IncrementalTransfer, GathersPiecesUntilTheEmptyOne) {
    const auto t0 = Clock::now();
    IncrementalTransfer t(10, 1s, 5s, t0);
    EXPECT_EQ(t.add(bytes(4, 1), t0 + 100ms), Step::more);
    EXPECT_EQ(t.add(bytes(6, 2), t0 + 200ms), Step::more);  // exactly the ceiling
    EXPECT_EQ(t.room(), 0u);
    EXPECT_EQ(t.add({}, t0 + 300ms), Step::done);
    EXPECT_EQ(t.take(), (std::vector<std::uint8_t>{1, 1, 1, 1, 2, 2, 2, 2, 2, 2}));
}

TEST(IncrementalTransfer, ThePieceWaitRunsFromTheLastPieceButNeverPastTheOverallDeadline) {
    const auto t0 = Clock::now();
    IncrementalTransfer t(100, 1s, 2500ms, t0);
    EXPECT_EQ(t.deadline(), t0 + 1s);
    ASSERT_EQ(t.add(bytes(1), t0 + 900ms), Step::more);
    EXPECT_EQ(t.deadline(), t0 + 1900ms);
    ASSERT_EQ(t.add(bytes(1), t0 + 2s), Step::more);
    EXPECT_EQ(t.deadline(), t0 + 2500ms);
}

// However steadily a peer sends, the transfer fails past the ceiling or the overall deadline, frees
// what it held, and stays failed (an empty piece after that is no value).
TEST(IncrementalTransfer, FailsPastTheCeilingOrTheOverallDeadlineAndStaysFailed) {
    struct Case {
        const char* name;
        std::size_t lastPiece;
        Clock::duration lastAt;
        Step expected;
    };
    const Case cases[] = {
        {"one byte past the ceiling", 3, 500ms, Step::tooLarge},
        {"a piece after the deadline", 1, 5001ms, Step::tooLate},
        {"an empty piece after the deadline", 0, 6s, Step::tooLate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t0 = Clock::now();
        IncrementalTransfer t(10, 1s, 5s, t0);
        for (int i = 0; i < 8; ++i) ASSERT_EQ(t.add(bytes(1), t0 + i * 100ms), Step::more);
        EXPECT_EQ(t.add(bytes(c.lastPiece), t0 + c.lastAt), c.expected);
        EXPECT_EQ(t.add({}, t0 + c.lastAt), c.expected);
        EXPECT_TRUE(t.take().empty());
    }
}

// An owner of `selection`, on a connection of its own, that answers every request with INCR and then
// sends pieces of `pieceBytes` for as long as the requestor takes them, up to `sendFor` and
// `sendBytes`, before ending the value with an empty piece.
class EndlessIncrOwner {
public:
    EndlessIncrOwner(const std::string& display, const char* selection, std::size_t pieceBytes,
                     std::chrono::seconds sendFor, std::size_t sendBytes)
        : pieceBytes_(pieceBytes), sendFor_(sendFor), sendBytes_(sendBytes) {
        dpy_ = XOpenDisplay(display.c_str());
        if (!dpy_) throw std::runtime_error("cannot open " + display);
        win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
        selection_ = XInternAtom(dpy_, selection, False);
        incr_ = XInternAtom(dpy_, "INCR", False);
        XSetSelectionOwner(dpy_, selection_, win_, CurrentTime);
        XSync(dpy_, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~EndlessIncrOwner() {
        stop_ = true;
        thread_.join();
        XDestroyWindow(dpy_, win_);
        XCloseDisplay(dpy_);
    }
    std::size_t sent() const { return sent_.load(); }
    bool ended() const { return ended_.load(); }

private:
    void serve() {
        std::vector<unsigned char> piece(pieceBytes_, 'x');
        Window requestor = None;
        Atom property = None, target = None;
        Clock::time_point started{};
        while (!stop_) {
            if (XPending(dpy_) == 0) {
                pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
                ::poll(&p, 1, 20);
                continue;
            }
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type == SelectionRequest) {
                const XSelectionRequestEvent& r = ev.xselectionrequest;
                requestor = r.requestor;
                property = r.property;
                target = r.target;
                started = Clock::now();
                XSelectInput(dpy_, requestor, PropertyChangeMask);
                const long size = static_cast<long>(pieceBytes_);
                XChangeProperty(dpy_, requestor, property, incr_, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&size), 1);
                XEvent n{};
                n.xselection.type = SelectionNotify;
                n.xselection.requestor = requestor;
                n.xselection.selection = r.selection;
                n.xselection.target = target;
                n.xselection.property = property;
                n.xselection.time = r.time;
                XSendEvent(dpy_, requestor, False, 0, &n);
                XFlush(dpy_);
            } else if (ev.type == PropertyNotify && ev.xproperty.window == requestor && ev.xproperty.atom == property &&
                       ev.xproperty.state == PropertyDelete && !ended_) {
                // Taken: the next piece, or the end once the peer has sent all it means to.
                const bool more = Clock::now() - started < sendFor_ && sent_ < sendBytes_;
                XChangeProperty(dpy_, requestor, property, target, 8, PropModeReplace, piece.data(),
                                more ? static_cast<int>(piece.size()) : 0);
                if (more) sent_ += piece.size();
                else ended_ = true;
                XFlush(dpy_);
            }
        }
    }

    Display* dpy_ = nullptr;
    Window win_ = None;
    Atom selection_ = None, incr_ = None;
    std::size_t pieceBytes_;
    std::chrono::seconds sendFor_;
    std::size_t sendBytes_;
    std::atomic<std::size_t> sent_{0};
    std::atomic<bool> ended_{false}, stop_{false};
    std::thread thread_;
};

long peakResidentKiB() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

class X11Selection : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        x_ = std::make_unique<tavro::testsupport::XvfbServer>();
        ::setenv("DISPLAY", x_->display().c_str(), 1);
    }
    // Stopped at exit, after the general pasteboard (opened later) has closed its connection.
    static std::unique_ptr<tavro::testsupport::XvfbServer> x_;
};
std::unique_ptr<tavro::testsupport::XvfbServer> X11Selection::x_;

// Peers that send pieces without end: large ones pass the ceiling, small ones outlast the deadline.
struct EndlessPeer {
    const char* name;
    std::size_t pieceBytes;
    std::chrono::seconds sendFor;
    std::size_t sendBytes;
};
const EndlessPeer kEndlessPeers[] = {
    {"large pieces", std::size_t{4} << 20, std::chrono::seconds(120), std::size_t{3} << 30},
    {"small pieces", 16, std::chrono::seconds(25), std::size_t{3} << 30},
};

// An owner that sends pieces without end is given up on: by the ceiling (2 GiB, kept in a file as
// it arrives) when its pieces are large, by the overall deadline when they are small; either way
// the read fails cleanly with memory flat and its file gone, and the pasteboard reads the next
// owner's contents as before. Each peer would end its value after sending well past either limit,
// so a reader without them gets a value here.
TEST_F(X11Selection, AnOwnerSendingIncrementalPiecesWithoutEndIsGivenUpOn) {
    appkit::Pasteboard* pb = appkit::Pasteboard::generalPasteboard();
    ASSERT_NE(pb, nullptr);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("appkit-spools-" + std::to_string(::getpid()));
    pb->keepLargeValuesIn(folder.string());
    for (const EndlessPeer& c : kEndlessPeers) {
        SCOPED_TRACE(c.name);
        const long peakBefore = peakResidentKiB();
        std::optional<appkit::PasteboardValue> read;
        std::size_t sent = 0;
        {
            EndlessIncrOwner peer(x_->display(), "CLIPBOARD", c.pieceBytes, c.sendFor, c.sendBytes);
            read = pb->valueForType(0, "image/png");
            sent = peer.sent();
        }
        EXPECT_FALSE(read.has_value()) << read->size() << " bytes read";
        EXPECT_TRUE(pb->lastReadFailure().has_value());
        EXPECT_GT(sent, 0u);
        // A sanitizer's quarantine holds freed pieces, so its peak is not the reader's.
        if (!tavro::testsupport::kSanitized)
            EXPECT_LT(peakResidentKiB() - peakBefore, 64 * 1024) << "KiB more at the peak";
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << "what was kept of it is gone";
    }
    pb->keepLargeValuesIn(std::nullopt);
    std::filesystem::remove_all(folder);
    // The pasteboard still serves: its own write reads back.
    ASSERT_TRUE(pb->setStringForType("after the flood", appkit::NSPasteboardTypeString));
    EXPECT_EQ(pb->stringForType(appkit::NSPasteboardTypeString), "after the flood");
}

// The window a drop target's XdndProxy names, None without one.
Window proxyOf(Display* d, Window host) {
    Window proxy = None;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, host, XInternAtom(d, "XdndProxy", False), 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                       &data);
    if (data && n == 1) proxy = static_cast<Window>(*reinterpret_cast<const long*>(data));
    if (data) XFree(data);
    return proxy;
}

void sendXdnd(Display* d, Window to, Window addressed, const char* type, long l0, long l1, long l2 = 0) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = addressed;
    e.xclient.message_type = XInternAtom(d, type, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    XSendEvent(d, to, False, NoEventMask, &e);
    XFlush(d);
}

// The same for a drop: a source that drops a text and then sends it in pieces without end gets its
// drop finished, refused, while it is still sending.
TEST_F(X11Selection, ADropWhoseSourceSendsPiecesWithoutEndIsFinishedWhileItStillSends) {
    Display* d = XOpenDisplay(x_->display().c_str());
    ASSERT_NE(d, nullptr);
    const Window host = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
    const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XMapWindow(d, host);
    XSync(d, False);
    appkit::View* view = appkit::viewForXWindow(host);
    ASSERT_NE(view, nullptr);
    {
        std::lock_guard lock(appkit::dragLock());
        view->registerForDraggedTypes(appkit::FilePromiseReceiver::readableDraggedTypes());
    }
    const Window proxy = proxyOf(d, host);
    ASSERT_NE(proxy, static_cast<Window>(None));
    const Atom finished = XInternAtom(d, "XdndFinished", False);
    const long text = static_cast<long>(XInternAtom(d, "text/plain;charset=utf-8", False));
    for (const EndlessPeer& c : kEndlessPeers) {
        SCOPED_TRACE(c.name);
        EndlessIncrOwner peer(x_->display(), "XdndSelection", c.pieceBytes, c.sendFor, c.sendBytes);
        sendXdnd(d, proxy, host, "XdndEnter", static_cast<long>(source), 5L << 24, text);
        sendXdnd(d, proxy, host, "XdndDrop", static_cast<long>(source), 0, CurrentTime);
        std::optional<XClientMessageEvent> end;
        const auto giveUp = Clock::now() + 60s;
        while (!end && Clock::now() < giveUp) {
            XEvent ev;
            if (XCheckTypedWindowEvent(d, source, ClientMessage, &ev) && ev.xclient.message_type == finished)
                end = ev.xclient;
            else std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(end.has_value());
        EXPECT_EQ(end->data.l[1] & 1, 0);  // refused
        EXPECT_FALSE(peer.ended()) << "finished only after the source ended its value";
        EXPECT_GT(peer.sent(), 0u);
    }
    XDestroyWindow(d, source);
    XDestroyWindow(d, host);
    XCloseDisplay(d);
}

// A drag source on a connection of its own: it owns the XdndSelection from its drop on and answers
// each request with `data`, or never (a source that stalls); it notes the XdndFinished it gets.
// die() closes its connection, which destroys its window, as a source that crashes mid-drop.
class XdndSource {
public:
    XdndSource(const std::string& display, std::optional<std::string> data) : data_(std::move(data)) {
        dpy_ = XOpenDisplay(display.c_str());
        if (!dpy_) throw std::runtime_error("cannot open " + display);
        win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
        XSync(dpy_, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~XdndSource() { die(); }
    Window window() const { return win_; }
    // Enters and drops `type` on `proxy` for `host`.
    void drop(Window proxy, Window host, const char* type) {
        std::lock_guard lock(mutex_);
        XSetSelectionOwner(dpy_, XInternAtom(dpy_, "XdndSelection", False), win_, CurrentTime);
        const long offered = static_cast<long>(XInternAtom(dpy_, type, False));
        sendXdnd(dpy_, proxy, host, "XdndEnter", static_cast<long>(win_), 5L << 24, offered);
        sendXdnd(dpy_, proxy, host, "XdndDrop", static_cast<long>(win_), 0, CurrentTime);
    }
    // The XdndFinished's flags once it came, waiting up to `within`.
    std::optional<long> finished(std::chrono::milliseconds within) {
        const auto until = Clock::now() + within;
        while (!finished_ && Clock::now() < until) std::this_thread::sleep_for(5ms);
        return finished_ ? std::optional<long>(flags_.load()) : std::nullopt;
    }
    void die() {
        if (!dpy_) return;
        stop_ = true;
        thread_.join();
        XCloseDisplay(dpy_);
        dpy_ = nullptr;
    }

private:
    void serve() {
        const Atom finished = XInternAtom(dpy_, "XdndFinished", False);
        while (!stop_) {
            std::unique_lock lock(mutex_);
            if (XPending(dpy_) == 0) {
                lock.unlock();
                pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
                ::poll(&p, 1, 20);
                continue;
            }
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type == ClientMessage && ev.xclient.message_type == finished) {
                flags_ = ev.xclient.data.l[1];
                finished_ = true;
            } else if (ev.type == SelectionRequest && data_) {
                const XSelectionRequestEvent& r = ev.xselectionrequest;
                XChangeProperty(dpy_, r.requestor, r.property, r.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(data_->data()), static_cast<int>(data_->size()));
                XEvent n{};
                n.xselection.type = SelectionNotify;
                n.xselection.requestor = r.requestor;
                n.xselection.selection = r.selection;
                n.xselection.target = r.target;
                n.xselection.property = r.property;
                n.xselection.time = r.time;
                XSendEvent(dpy_, r.requestor, False, 0, &n);
                XFlush(dpy_);
            }
        }
    }

    Display* dpy_ = nullptr;
    Window win_ = None;
    std::optional<std::string> data_;
    std::mutex mutex_;
    std::atomic<bool> finished_{false}, stop_{false};
    std::atomic<long> flags_{0};
    std::thread thread_;
};

// A window whose drops a hook takes, as the addon does: every promise is received into `folder`.
struct HookedDropTarget {
    Display* d;
    Window host = None, proxy = None;
    std::string folder;
    std::atomic<int> files{0}, failures{0};
    appkit::ViewClass* hooked = nullptr;
    std::vector<std::pair<appkit::DragSelector, appkit::DragIMP>> replaced;
    Window spacers[4] = {};

    HookedDropTarget(Display* display, const std::string& into) : d(display), folder(into) {
        // X ids come again once their client is gone: the windows of the tests before (whose views
        // live on in the process) are not taken for this one.
        for (Window& w : spacers) w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        host = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
        XClassHint hint{const_cast<char*>("hooked"), const_cast<char*>("HookedHost")};
        XSetClassHint(d, host, &hint);
        XMapWindow(d, host);
        XSync(d, False);
        appkit::View* view = appkit::viewForXWindow(host);
        if (!view) return;
        std::lock_guard lock(appkit::dragLock());
        auto& cls = view->viewClass();
        hooked = &cls;
        const auto yes = [](appkit::View&, appkit::DraggingInfo*, const std::vector<std::string>*) { return 1u; };
        for (auto s : {appkit::DragSelector::draggingEntered, appkit::DragSelector::draggingUpdated,
                       appkit::DragSelector::prepareForDragOperation})
            replaced.emplace_back(s, cls.setMethod(s, yes));
        replaced.emplace_back(
            appkit::DragSelector::performDragOperation,
            cls.setMethod(appkit::DragSelector::performDragOperation,
                          [this](appkit::View&, appkit::DraggingInfo* info, const std::vector<std::string>*) {
                              for (const auto& promise : info->draggingPasteboard()->promises)
                                  promise->receivePromisedFiles(
                                      folder, [this](auto url, auto) { ++(url ? files : failures); }, [] {});
                              return 1u;
                          }));
        view->registerForDraggedTypes(appkit::FilePromiseReceiver::readableDraggedTypes());
        proxy = proxyOf(d, host);
    }
    ~HookedDropTarget() {
        while (appkit::runningPromiseDeliveries() > 0) std::this_thread::sleep_for(5ms);
        if (hooked) {
            std::lock_guard lock(appkit::dragLock());
            for (auto& [s, imp] : replaced) hooked->setMethod(s, std::move(imp));
        }
        XDestroyWindow(d, host);
        for (Window w : spacers) XDestroyWindow(d, w);
        XSync(d, False);
    }
};

// A drop whose files all fail is finished refused, though the target took it; a source that dies
// or stalls in its drop is forgotten at once, and the next source's drop is served whole.
TEST_F(X11Selection, AFailedDropIsRefusedAndADeadOrStalledSourceDoesNotHoldUpTheNext) {
    Display* d = XOpenDisplay(x_->display().c_str());
    ASSERT_NE(d, nullptr);
    const std::string folder = ::testing::TempDir() + "x11-drops-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string good = folder + "/take.wav";
    std::ofstream(good) << "RIFF";
    {
        HookedDropTarget target(d, folder + "/in");
        ASSERT_NE(target.proxy, static_cast<Window>(None));
        std::filesystem::create_directories(target.folder);

        XdndSource missing(x_->display(), "file://" + folder + "/not-there.wav\r\n");
        missing.drop(target.proxy, target.host, "text/uri-list");
        const auto refused = missing.finished(4s);
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(*refused & 1, 0) << "a drop whose files all failed is not reported done";
        EXPECT_EQ(target.failures, 1);

        for (const bool dies : {true, false}) {
            SCOPED_TRACE(dies ? "a source that dies" : "a source that stalls");
            XdndSource first(x_->display(), std::nullopt);
            first.drop(target.proxy, target.host, "text/uri-list");
            std::this_thread::sleep_for(300ms);
            if (dies) first.die();
            XdndSource next(x_->display(), "file://" + good + "\r\n");
            const int before = target.files;
            const auto t0 = Clock::now();
            next.drop(target.proxy, target.host, "text/uri-list");
            const auto accepted = next.finished(4s);
            ASSERT_TRUE(accepted.has_value()) << "the next drop is served";
            EXPECT_EQ(*accepted & 1, 1);
            EXPECT_LT(Clock::now() - t0, 2s) << "not after the first one's wait";
            EXPECT_EQ(target.files, before + 1);
            if (!dies) {
                EXPECT_EQ(first.finished(1s).value_or(1) & 1, 0) << "the stalled one is finished, refused";
            }
        }
    }
    std::filesystem::remove_all(folder);
    XCloseDisplay(d);
}

}  // namespace
