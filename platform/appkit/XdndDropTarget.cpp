// Drop targets on X11 windows over XDND (version 5), on a private XCB connection served by a thread
// of its own: the host's toolkit and its Xlib state are never touched.
//
// The host's window gets an XdndProxy naming a hidden window of ours, so sources send us the drag.
// Each message goes through the view's class methods. The class's own methods forward the message
// to the host's window, with our window as the source, and pass the host's answers back to the
// real source; replaced methods (an addon's hooks) may answer themselves. A drop that is ours is
// read from the XdndSelection, as text/uri-list or as text, before it is performed.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "appkit/DragAndDrop.hpp"
#include "appkit/X11SelectionData.hpp"
#include "appkit/XdndUriList.hpp"
#include "tavro/InputFile.hpp"
#include "tavro/PrivateFolder.hpp"
#include "tavro/StdoutWriter.hpp"
#include "tavro/Utf8.hpp"
#include "xcb/Connection.hpp"

namespace appkit {

namespace {

namespace fs = std::filesystem;
using platform::xcb::Connection;

constexpr std::uint32_t kXdndVersion = 5;
constexpr std::size_t kMaxDropBytes = std::size_t{64} << 20;  // a uri-list or a text, not a file
constexpr auto kFetchTimeout = std::chrono::seconds(5);
// A source that keeps sending pieces is given up on after this, however steadily it sends.
constexpr auto kDropIncrementalTimeout = std::chrono::seconds(10);
// What the host's window registered for itself, as far as X11 says: it takes XDND drops.
constexpr const char* kHostDropTypes = "XdndAware";
constexpr const char* kTextFileName = "Dropped Text.txt";

double seconds(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}
double seconds() { return seconds(std::chrono::steady_clock::now()); }

struct Atoms {
    xcb_atom_t aware, proxy, enter, position, status, leave, drop, finished, selection, typeList, actionList,
        actionCopy, uriList, textUtf8, utf8String, textPlain, string, incr, data;
};

// A name in `folder` not taken yet: "name", then "name 2.ext", "name 3.ext", ...
fs::path freeName(const fs::path& folder, const fs::path& name) {
    std::error_code ec;
    fs::path candidate = folder / name;
    for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n)
        candidate = folder / (name.stem().string() + " " + std::to_string(n) + name.extension().string());
    return candidate;
}

// The text as a new file at a free name in `folder`, the user's own (0600) like the folder: created
// only where nothing is (a link or a file that appeared there since the name was picked is never
// written through), or nullopt.
std::optional<fs::path> writeNewFile(const fs::path& folder, const fs::path& name, const std::string& text) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path file = freeName(folder, name);
        const int fd = tavro::createPrivateFile(file.string());
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return std::nullopt;
        bool written = tavro::writeAll(fd, text);
        if (::close(fd) != 0) written = false;
        if (written) return file;
        ::unlink(file.c_str());
        return std::nullopt;
    }
    return std::nullopt;
}

// A dropped file copied to a new private file: opened as every input is, so a pipe or a device in
// its place is refused instead of waited on or copied without end.
std::error_code copyRegularFile(const fs::path& source, const fs::path& copy) {
    tavro::InputFile in;
    try {
        in = tavro::openInputFile(source, tavro::input_kind::shared);
    } catch (const tavro::InputFileError& e) {
        return {e.errorNumber() ? e.errorNumber() : EINVAL, std::generic_category()};
    }
    const int out = tavro::createPrivateFile(copy.string());
    if (out < 0) return {errno, std::generic_category()};
    int error = tavro::copyInputFile(in, out);
    if (::close(out) != 0 && !error) error = errno;
    if (error) ::unlink(copy.c_str());  // only the copy made here
    return error ? std::error_code(error, std::generic_category()) : std::error_code();
}

// Tells the source the drop is over once every receiver asked for its files has delivered them:
// accepted only when the target took it and some file arrived, so a drop that failed is never
// reported to its source as done.
struct DropEnd {
    std::function<void(bool)> finish;
    std::mutex lock;
    int receiving = 0;
    int received = 0;    // files delivered
    bool asked = false;  // some receiver was asked for its files
    bool performed = false;
    bool accepted = false;
    bool sent = false;
    void check() {
        bool now = false;
        bool ok = false;
        {
            std::lock_guard guard(lock);
            if (!sent && performed && receiving == 0) now = sent = true;
            ok = accepted && (!asked || received > 0);
        }
        if (now) finish(ok);
    }
    void delivered() {
        std::lock_guard guard(lock);
        ++received;
    }
    void started() {
        std::lock_guard guard(lock);
        ++receiving;
        asked = true;
    }
    void receiverDone() {
        {
            std::lock_guard guard(lock);
            --receiving;
        }
        check();
    }
    void performedWith(bool ok) {
        {
            std::lock_guard guard(lock);
            performed = true;
            accepted = ok;
        }
        check();
    }
};

// The files of a drop: the ones its uri-list names, or its text as one file.
class XdndReceiver final : public FilePromiseReceiver {
public:
    enum class Kind { Files, Text };
    XdndReceiver(Kind kind, xcb_atom_t target, bool latin1) : kind_(kind), target_(target), latin1_(latin1) {}
    Kind kind() const { return kind_; }
    xcb_atom_t target() const { return target_; }
    void setData(std::optional<std::string> data, std::shared_ptr<DropEnd> end) {
        data_ = std::move(data);
        end_ = std::move(end);
    }

    std::vector<std::string> fileNames() const override {
        if (kind_ == Kind::Text) return {kTextFileName};
        std::vector<std::string> names;
        for (const auto& uri : uriLines(data_.value_or(""))) {
            auto p = localPath(uri);
            names.push_back(p ? p->filename().string() : uri);
        }
        return names;
    }

    void receivePromisedFiles(const fs::path& destination, Reader reader, std::function<void()> done) override {
        auto end = end_;
        if (end) end->started();
        std::thread([kind = kind_, data = data_, latin1 = latin1_, destination, reader = std::move(reader),
                     done = std::move(done), end] {
            if (!data) {
                reader(std::nullopt, std::string("the source sent no data"));
            } else if (kind == Kind::Text) {
                std::string text;
                if (latin1) {
                    for (unsigned char c : *data) tavro::utf8::append(text, c);
                } else {
                    text = tavro::utf8::repaired(*data);
                }
                if (auto file = writeNewFile(destination, kTextFileName, text)) {
                    if (end) end->delivered();
                    reader(*file, std::nullopt);
                } else {
                    reader(std::nullopt, std::string("the text could not be written"));
                }
            } else {
                for (const auto& uri : uriLines(*data)) {
                    auto source = localPath(uri);
                    std::error_code ec;
                    fs::path copy;
                    if (source && !source->filename().empty()) {
                        // Named as the rest of the system names text: a name that is not UTF-8 gets
                        // its ill-formed bytes repaired, so the host can both show and open the copy.
                        copy = freeName(destination, tavro::utf8::repaired(source->filename().string()));
                        auto st = fs::status(*source, ec);
                        if (!ec && fs::is_directory(st)) {
                            fs::copy(*source, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
                            std::error_code ignored;
                            if (ec) fs::remove_all(copy, ignored);
                        } else if (!ec) {
                            ec = copyRegularFile(*source, copy);
                        }
                    } else {
                        ec = std::make_error_code(std::errc::not_supported);
                    }
                    if (ec) {
                        reader(std::nullopt, "could not copy " + uri);
                    } else {
                        if (end) end->delivered();
                        reader(copy, std::nullopt);
                    }
                }
            }
            done();
            if (end) end->receiverDone();
        }).detach();
    }

private:
    Kind kind_;
    xcb_atom_t target_;
    bool latin1_;
    std::optional<std::string> data_;
    std::shared_ptr<DropEnd> end_;
};

// One drag over one of our windows, from XdndEnter to XdndLeave or the end of its drop.
struct Drag {
    xcb_window_t source = XCB_WINDOW_NONE;
    xcb_window_t addressed = XCB_WINDOW_NONE;  // the window the source names in its messages
    std::uint32_t version = 0;
    std::vector<xcb_atom_t> types;
    std::shared_ptr<XdndReceiver> receiver;
    std::unique_ptr<DraggingInfo> info;
    bool relayed = false;  // the host's window got the message: it answers the source itself
    bool dropping = false;
    xcb_timestamp_t dropTime = 0;
    std::optional<appkit::x11::IncrementalTransfer> incr;  // the data's pieces, while they arrive
    double deadline = 0;
};

struct Target {
    xcb_window_t window = XCB_WINDOW_NONE;  // the host's window
    xcb_window_t proxy = XCB_WINDOW_NONE;   // ours
    bool hostAware = false;
    std::uint32_t hostVersion = 0;
    bool published = false;
    std::unique_ptr<Window> owner;
    std::optional<Drag> drag;
    const xcb_client_message_event_t* message = nullptr;  // the one being delivered
};

class XdndBacking {
public:
    static XdndBacking* instance() {
        static XdndBacking* backing = []() -> XdndBacking* {
            auto conn = Connection::open();
            if (!conn) return nullptr;
            return new XdndBacking(std::move(conn));  // serves until the process ends
        }();
        return backing;
    }

    View* viewFor(xcb_window_t handle) {
        std::lock_guard lock(dragLock());
        auto client = conn_->clientWindow(handle);
        if (!client) return nullptr;
        for (auto& t : targets_)
            if (t->window == *client) return t->owner->contentView();
        auto t = std::make_unique<Target>();
        t->window = *client;
        xcb_connection_t* c = conn_->get();
        t->proxy = xcb_generate_id(c);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        if (conn_->errorOf(xcb_create_window_checked(c, 0, t->proxy, conn_->root(), -10, -10, 1, 1, 0,
                                                     XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                                     XCB_CW_EVENT_MASK, &mask)))
            return nullptr;
        conn_->setLongs(t->proxy, a_.aware, XCB_ATOM_ATOM, {kXdndVersion});
        conn_->setLongs(t->proxy, a_.proxy, XCB_ATOM_WINDOW, {t->proxy});
        if (auto v = conn_->longs(t->window, a_.aware, XCB_ATOM_ATOM); v && !v->empty()) {
            t->hostAware = true;
            t->hostVersion = std::min((*v)[0], kXdndVersion);
        }
        auto view = std::make_shared<View>(classFor(t->window));
        if (t->hostAware) view->setRegisteredTypes({kHostDropTypes});
        t->owner = std::make_unique<Window>(view);
        byView_[view.get()] = t.get();
        targets_.push_back(std::move(t));
        wakeServer();
        return view.get();
    }

private:
    explicit XdndBacking(std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {
        auto atom = [&](const char* n) { return conn_->atom(n); };
        a_ = {atom("XdndAware"),      atom("XdndProxy"),
              atom("XdndEnter"),      atom("XdndPosition"),
              atom("XdndStatus"),     atom("XdndLeave"),
              atom("XdndDrop"),       atom("XdndFinished"),
              atom("XdndSelection"),  atom("XdndTypeList"),
              atom("XdndActionList"), atom("XdndActionCopy"),
              atom("text/uri-list"),  atom("text/plain;charset=utf-8"),
              atom("UTF8_STRING"),    atom("text/plain"),
              atom("STRING"),         atom("INCR"),
              atom("TAVRO_XDND_DATA")};
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        std::thread([this] { serve(); }).detach();
    }

    // One class per WM_CLASS class: its own methods are the window's own drop handling.
    ViewClass& classFor(xcb_window_t w) {
        std::string name = "XWindow";
        if (auto cls = conn_->bytes(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
            auto nul = cls->find('\0');
            if (nul != std::string::npos && nul + 1 < cls->size()) {
                std::string c = cls->substr(nul + 1);
                c = c.substr(0, c.find('\0'));
                if (!c.empty() && tavro::utf8::isValid(c)) name = c;
            }
        }
        auto& slot = classes_[name];
        if (slot) return *slot;
        slot = std::make_unique<ViewClass>(name, &viewBaseClass());
        for (auto s : {DragSelector::draggingEntered, DragSelector::draggingUpdated, DragSelector::draggingExited,
                       DragSelector::prepareForDragOperation, DragSelector::performDragOperation})
            slot->addMethod(s, [this, s](View& self, DraggingInfo*, const std::vector<std::string>*) {
                return forwardToHost(self, s);
            });
        slot->addMethod(DragSelector::registerForDraggedTypes,
                        [this](View& self, DraggingInfo*, const std::vector<std::string>* types) {
                            self.setRegisteredTypes(types ? *types : std::vector<std::string>{});
                            publish(self);
                            return 0u;
                        });
        return *slot;
    }

    // Registering the promise types makes the window's drags come to us.
    void publish(View& view) {
        auto it = byView_.find(&view);
        if (it == byView_.end()) return;
        Target& t = *it->second;
        const auto& promised = FilePromiseReceiver::readableDraggedTypes();
        const auto& types = view.registeredDraggedTypes();
        bool wanted = std::any_of(promised.begin(), promised.end(), [&](const std::string& p) {
            return std::find(types.begin(), types.end(), p) != types.end();
        });
        if (!wanted || t.published) return;
        t.published = conn_->setLongs(t.window, a_.proxy, XCB_ATOM_WINDOW, {t.proxy});
        // Sources look for XdndAware on the window they find before they follow its proxy.
        if (t.published && !t.hostAware) conn_->setLongs(t.window, a_.aware, XCB_ATOM_ATOM, {kXdndVersion});
        xcb_flush(conn_->get());
        wakeServer();
    }

    // A thread other than the server's that talks on the connection may read the server's events into
    // XCB's queue while it waits for its own reply or flushes; the server's poll would not see them, so
    // it is woken to take them.
    void wakeServer() {
        const std::uint64_t one = 1;
        // A write that fails finds the counter full: the server is due to wake already.
        if (wake_ >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
        }
    }

    void send(xcb_window_t to, xcb_window_t window, xcb_atom_t type, std::uint32_t l0, std::uint32_t l1,
              std::uint32_t l2 = 0, std::uint32_t l3 = 0, std::uint32_t l4 = 0) {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = window;
        e.type = type;
        e.data.data32[0] = l0;
        e.data.data32[1] = l1;
        e.data.data32[2] = l2;
        e.data.data32[3] = l3;
        e.data.data32[4] = l4;
        xcb_send_event(conn_->get(), 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
        xcb_flush(conn_->get());
        wakeServer();
    }

    // The view's own behaviour: the host's window handles the message, when it takes drops at all.
    unsigned forwardToHost(View& self, DragSelector selector) {
        auto it = byView_.find(&self);
        if (it == byView_.end()) return 0;
        Target& target = *it->second;
        if (!target.hostAware || !target.drag || !target.message) return 0;
        Drag& drag = *target.drag;
        const auto& words = target.message->data.data32;
        drag.relayed = true;
        switch (selector) {
            case DragSelector::draggingEntered:
                for (xcb_atom_t list : {a_.typeList, a_.actionList})
                    if (auto atoms = conn_->longs(drag.source, list, XCB_ATOM_ATOM))
                        conn_->setLongs(target.proxy, list, XCB_ATOM_ATOM, *atoms);
                send(target.window, target.window, a_.enter, target.proxy,
                     (std::min(drag.version, target.hostVersion) << 24) | (words[1] & 1), words[2], words[3], words[4]);
                return 1;
            case DragSelector::draggingUpdated:
                send(target.window, target.window, a_.position, target.proxy, 0, words[2], words[3], words[4]);
                return 1;
            case DragSelector::draggingExited:
                send(target.window, target.window, a_.leave, target.proxy, 0);
                return 0;
            case DragSelector::prepareForDragOperation:
                return 1;
            case DragSelector::performDragOperation:
                send(target.window, target.window, a_.drop, target.proxy, 0, words[2]);
                return 1;
            case DragSelector::registerForDraggedTypes:
                return 0;
        }
        return 0;
    }

    void status(Target& t, bool accept) {
        Drag& d = *t.drag;
        send(d.source, d.source, a_.status, d.addressed, accept ? 3u : 2u, 0, 0, accept ? a_.actionCopy : 0u);
    }

    std::shared_ptr<XdndReceiver> receiverFor(const std::vector<xcb_atom_t>& types) {
        auto offered = [&](xcb_atom_t a) { return std::find(types.begin(), types.end(), a) != types.end(); };
        using K = XdndReceiver::Kind;
        if (offered(a_.uriList)) return std::make_shared<XdndReceiver>(K::Files, a_.uriList, false);
        for (xcb_atom_t text : {a_.textUtf8, a_.utf8String, a_.textPlain})
            if (offered(text)) return std::make_shared<XdndReceiver>(K::Text, text, false);
        if (offered(a_.string)) return std::make_shared<XdndReceiver>(K::Text, a_.string, true);
        return nullptr;
    }

    void deliver(Target& target, const xcb_client_message_event_t& message, DragSelector selector,
                 unsigned* result = nullptr) {
        target.message = &message;
        unsigned handled = target.owner->contentView()->send(selector, target.drag->info.get());
        target.message = nullptr;
        if (result) *result = handled;
    }

    void onMessage(Target& target, const xcb_client_message_event_t& message) {
        const auto& words = message.data.data32;
        const xcb_window_t source = words[0];
        if (message.type == a_.enter) {
            // A drag still here never ended: its source died, or gave up on it, or stalls. It is
            // forgotten before this one is served.
            if (target.drag) forget(target, message, false);
            Drag drag;
            drag.source = source;
            drag.addressed = message.window;
            drag.version = words[1] >> 24;
            if (words[1] & 1) {
                if (auto types = conn_->longs(source, a_.typeList, XCB_ATOM_ATOM)) drag.types = *types;
            } else {
                for (int i = 2; i < 5; ++i)
                    if (words[i]) drag.types.push_back(words[i]);
            }
            // Told when the source goes away, so that a drag or a drop of a dead source is not waited on.
            const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(conn_->get(), source, XCB_CW_EVENT_MASK, &structure);
            auto pasteboard = std::make_shared<DraggingPasteboard>();
            drag.receiver = receiverFor(drag.types);
            if (drag.receiver) pasteboard->promises.push_back(drag.receiver);
            drag.info = std::make_unique<DraggingInfo>(pasteboard);
            target.drag = std::move(drag);
            deliver(target, message, DragSelector::draggingEntered);
            return;
        }
        if (message.type == a_.status || message.type == a_.finished) {
            // The host's answer to a message we forwarded: on to the real source.
            if (!target.drag || source != target.window) return;
            Drag& drag = *target.drag;
            send(drag.source, drag.source, message.type, drag.addressed, words[1], words[2], words[3], words[4]);
            if (message.type == a_.finished) target.drag.reset();
            return;
        }
        if (!target.drag || source != target.drag->source) {
            // A message of a drag we never entered: say no, so the source is not left waiting.
            if (message.type == a_.position) send(source, source, a_.status, message.window, 2, 0, 0, 0);
            if (message.type == a_.drop) send(source, source, a_.finished, message.window, 0, 0);
            return;
        }
        Drag& drag = *target.drag;
        if (message.type == a_.position) {
            if (drag.dropping) return;
            unsigned accepted = 0;
            drag.relayed = false;
            deliver(target, message, DragSelector::draggingUpdated, &accepted);
            if (!drag.relayed) status(target, accepted != 0);
        } else if (message.type == a_.leave) {
            deliver(target, message, DragSelector::draggingExited);
            target.drag.reset();
        } else if (message.type == a_.drop) {
            if (drag.dropping) return;
            drag.dropping = true;
            drag.dropTime = words[2];
            if (drag.relayed || !drag.receiver) {
                perform(target, message);
                return;
            }
            // Ours: the data first, then the drop.
            drag.deadline = seconds() + std::chrono::duration<double>(kFetchTimeout).count();
            dropMessage_[&target] = message;
            xcb_convert_selection(conn_->get(), target.proxy, a_.selection, drag.receiver->target(), a_.data,
                                  drag.dropTime);
            xcb_flush(conn_->get());
        }
    }

    // Ends the drag of `t` without its source: a drop waiting for its data fails at once (refused to
    // the source while it is there: the window of one that died may already be another's), a drag
    // that was not dropped leaves. `message` is the one being handled, for a view whose behaviour
    // forwards to the host's window.
    void forget(Target& t, const xcb_client_message_event_t& message, bool sourceGone) {
        if (dropMessage_.count(&t)) {
            if (t.drag->incr) t.drag->incr.reset();
            auto m = dropMessage_.find(&t);
            const xcb_client_message_event_t drop = m->second;
            dropMessage_.erase(m);
            fetched_.erase(&t);
            perform(t, drop, sourceGone);
        } else if (!t.drag->dropping) {
            deliver(t, message, DragSelector::draggingExited);
        }
        t.drag.reset();
    }

    void onDestroy(const xcb_destroy_notify_event_t& e) {
        for (auto& t : targets_) {
            if (!t->drag || t->drag->source != e.window) continue;
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = t->drag->addressed;
            message.type = a_.leave;
            message.data.data32[0] = e.window;
            forget(*t, message, true);
        }
    }

    void perform(Target& t, const xcb_client_message_event_t& m, bool sourceGone = false) {
        Drag& d = *t.drag;
        auto end = std::make_shared<DropEnd>();
        const xcb_window_t src = d.source, addressed = d.addressed;
        end->finish = [this, src, addressed, sourceGone](bool ok) {
            if (!sourceGone) send(src, src, a_.finished, addressed, ok ? 1u : 0u, ok ? a_.actionCopy : 0u);
        };
        finishFetch(t, end);
        unsigned prepared = 0, performed = 0;
        d.relayed = false;
        deliver(t, m, DragSelector::prepareForDragOperation, &prepared);
        if (prepared) deliver(t, m, DragSelector::performDragOperation, &performed);
        if (d.relayed) {
            // The host finishes the drop with the source itself.
            return;
        }
        end->performedWith(performed != 0);
        t.drag.reset();
    }

    // Hands what was read (or nothing) to the receiver.
    void finishFetch(Target& t, const std::shared_ptr<DropEnd>& end) {
        Drag& d = *t.drag;
        auto it = fetched_.find(&t);
        if (d.receiver) {
            if (it != fetched_.end()) d.receiver->setData(std::move(it->second), end);
            else d.receiver->setData(std::nullopt, end);
        }
        if (it != fetched_.end()) fetched_.erase(it);
    }

    void fetchDone(Target& t, std::optional<std::string> data) {
        auto m = dropMessage_.find(&t);
        if (m == dropMessage_.end() || !t.drag) return;
        xcb_client_message_event_t message = m->second;
        dropMessage_.erase(m);
        if (data) fetched_[&t] = std::move(data);
        t.drag->incr.reset();
        perform(t, message);
    }

    std::optional<std::string> takeProperty(xcb_window_t w, xcb_atom_t* type) {
        auto cookie = xcb_get_property(conn_->get(), 1, w, a_.data, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                       static_cast<std::uint32_t>(kMaxDropBytes / 4 + 1));
        platform::xcb::Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(conn_->get(), cookie, nullptr));
        if (!r || r->type == XCB_ATOM_NONE) return std::nullopt;
        *type = r->type;
        int n = xcb_get_property_value_length(r.get());
        std::size_t bytes = static_cast<std::size_t>(std::max(n, 0));
        if (r->bytes_after > 0) return std::nullopt;  // larger than we take
        return std::string(static_cast<const char*>(xcb_get_property_value(r.get())), bytes);
    }

    void onSelection(const xcb_selection_notify_event_t& e) {
        Target* t = byProxy(e.requestor);
        if (!t || !t->drag || !dropMessage_.count(t)) return;
        if (e.property == XCB_ATOM_NONE) {
            fetchDone(*t, std::nullopt);
            return;
        }
        xcb_atom_t type = XCB_ATOM_NONE;
        auto value = takeProperty(t->proxy, &type);
        xcb_flush(conn_->get());
        if (value && type == a_.incr) {
            // Deleting the property asked for the first piece; each new value is one more.
            auto& incr = t->drag->incr.emplace(kMaxDropBytes, kFetchTimeout, kDropIncrementalTimeout);
            t->drag->deadline = seconds(incr.deadline());
            return;
        }
        fetchDone(*t, value);
    }

    void onProperty(const xcb_property_notify_event_t& e) {
        if (e.atom != a_.data || e.state != XCB_PROPERTY_NEW_VALUE) return;
        Target* t = byProxy(e.window);
        if (!t || !t->drag || !t->drag->incr || !dropMessage_.count(t)) return;
        xcb_atom_t type = XCB_ATOM_NONE;
        auto piece = takeProperty(t->proxy, &type);
        xcb_flush(conn_->get());
        Drag& d = *t->drag;
        using Step = appkit::x11::IncrementalTransfer::Step;
        const auto step =
            piece ? d.incr->add(std::span(reinterpret_cast<const std::uint8_t*>(piece->data()), piece->size()))
                  : Step::tooLarge;
        if (step == Step::more) {
            d.deadline = seconds(d.incr->deadline());
        } else if (step == Step::done) {
            const auto value = d.incr->take();
            fetchDone(*t, std::string(value.begin(), value.end()));
        } else {
            fetchDone(*t, std::nullopt);
        }
    }

    Target* byProxy(xcb_window_t w) {
        for (auto& t : targets_)
            if (t->proxy == w) return t.get();
        return nullptr;
    }

    void serve() {
        xcb_connection_t* connection = conn_->get();
        const int fd = xcb_get_file_descriptor(connection);
        for (;;) {
            int timeout = -1;
            {
                std::lock_guard lock(dragLock());
                double soonest = -1;
                for (auto& [target, message] : dropMessage_)
                    if (target->drag && (soonest < 0 || target->drag->deadline < soonest))
                        soonest = target->drag->deadline;
                if (soonest >= 0) timeout = std::max(0, static_cast<int>((soonest - seconds()) * 1000) + 1);
            }
            pollfd waiters[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
            ::poll(waiters, 2, timeout);
            std::uint64_t wakes = 0;
            if (waiters[1].revents & POLLIN) {
                [[maybe_unused]] const ssize_t n = ::read(wake_, &wakes, sizeof wakes);
            }
            while (xcb_generic_event_t* raw = xcb_poll_for_event(connection)) {
                platform::xcb::Reply<xcb_generic_event_t> event(raw);
                std::lock_guard lock(dragLock());
                switch (event->response_type & 0x7f) {
                    case XCB_CLIENT_MESSAGE: {
                        auto* message = reinterpret_cast<xcb_client_message_event_t*>(event.get());
                        if (Target* target = byProxy(message->window)) onMessage(*target, *message);
                        else
                            for (auto& target : targets_)
                                if (message->window == target->window) onMessage(*target, *message);
                        break;
                    }
                    case XCB_SELECTION_NOTIFY:
                        onSelection(*reinterpret_cast<xcb_selection_notify_event_t*>(event.get()));
                        break;
                    case XCB_PROPERTY_NOTIFY:
                        onProperty(*reinterpret_cast<xcb_property_notify_event_t*>(event.get()));
                        break;
                    case XCB_DESTROY_NOTIFY:
                        onDestroy(*reinterpret_cast<xcb_destroy_notify_event_t*>(event.get()));
                        break;
                    default:
                        break;  // errors of requests to windows that went away meanwhile
                }
            }
            if (xcb_connection_has_error(connection)) return;
            std::lock_guard lock(dragLock());
            const double now = seconds();
            std::vector<Target*> late;
            for (auto& [target, message] : dropMessage_)
                if (target->drag && target->drag->deadline <= now) late.push_back(target);
            for (Target* target : late) fetchDone(*target, std::nullopt);
        }
    }

    std::unique_ptr<Connection> conn_;
    int wake_ = -1;
    Atoms a_{};
    std::vector<std::unique_ptr<Target>> targets_;
    std::map<View*, Target*> byView_;
    std::map<std::string, std::unique_ptr<ViewClass>> classes_;
    std::map<Target*, xcb_client_message_event_t> dropMessage_;
    std::map<Target*, std::optional<std::string>> fetched_;
};

}  // namespace

View* viewForXWindow(std::uint64_t windowId) {
    if (windowId == 0 || windowId > 0x1fffffffu) return nullptr;  // X ids have 29 bits
    XdndBacking* backing = XdndBacking::instance();
    return backing ? backing->viewFor(static_cast<xcb_window_t>(windowId)) : nullptr;
}

}  // namespace appkit
