#include "appkit/Pasteboard.hpp"
#include "X11SelectionOwner.hpp"
#include "appkit/X11SelectionData.hpp"
#include "tavro/SpoolFile.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <poll.h>

namespace appkit {

const PasteboardType NSPasteboardTypeString = "UTF8_STRING";
const PasteboardType NSPasteboardTypeHTML = "text/html";

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kConvertTimeout{1000};
// Values up to this stay in memory; a larger one is written to a spool as it arrives.
constexpr std::uint64_t kInMemoryBytes = std::uint64_t{4} << 20;
// What a save keeps in memory in all: past it, every further value goes to a spool, so that an
// owner of a hundred flavours of a few MiB each costs no more memory than one of a few.
constexpr std::uint64_t kInMemoryBudget = std::uint64_t{16} << 20;
// A value kept in a spool, far above what users copy (a photograph as an uncompressed TIFF is some
// 70 MiB, a screen recording's frame some 30).
constexpr std::uint64_t kMaxSelectionBytes = std::uint64_t{2} << 30;
// A property is read in pieces of this many bytes, so that no value is ever whole in memory.
constexpr long kPropertyPieceBytes = 1 << 20;
// An owner sending a value in pieces is waited for as long as it sends: only a stall ends it.
constexpr std::chrono::seconds kSelectionStall{5};
// Without a deadline of the caller's, a read that is still sent pieces ends after this.
constexpr std::chrono::seconds kSelectionReadTimeout{20};

std::string mebibytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }
constexpr const char* kPlainUtf8Mime = "text/plain;charset=utf-8";

// What a read keeps of a value: all of it in memory (small values only), all of it with a large
// one in a spool, or nothing (a check that the owner hands it over).
enum class Keep { inMemory, spoolable, nothing };

// Where a value's bytes go as they arrive: memory while it is small, a spool once it is not.
class ValueSink {
public:
    // A spoolable value stays in memory up to `memoryLimit` (at most kInMemoryBytes).
    ValueSink(Keep keep, const std::optional<std::string>& folder, std::string name,
              std::uint64_t memoryLimit = kInMemoryBytes)
        : keep_(keep), folder_(folder), name_(std::move(name)), memoryLimit_(std::min(memoryLimit, kInMemoryBytes)) {}

    std::uint64_t ceiling() const { return keep_ == Keep::inMemory ? kInMemoryBytes : kMaxSelectionBytes; }

    // Checks a size the owner told before a byte of it is taken (for a transfer in pieces, a lower bound).
    std::optional<std::string> expect(std::uint64_t bytes) {
        if (bytes > ceiling()) return tooLarge();
        announced_ = bytes;
        if (keep_ == Keep::spoolable && bytes > memoryLimit_) return openSpool(bytes);
        return std::nullopt;
    }

    std::optional<std::string> add(std::span<const std::uint8_t> piece) {
        if (piece.size() > ceiling() - received_) return tooLarge();
        received_ += piece.size();
        if (keep_ == Keep::nothing) return std::nullopt;
        if (!spool_ && memory_.size() + piece.size() > memoryLimit_ && keep_ == Keep::spoolable) {
            if (auto why = openSpool(std::max(announced_, received_))) return why;
        }
        if (!spool_) {
            memory_.insert(memory_.end(), piece.begin(), piece.end());
            return std::nullopt;
        }
        if (!memory_.empty()) {
            const Bytes held = std::move(memory_);
            memory_.clear();
            if (auto why = write(held)) return why;
        }
        return write(piece);
    }

    PasteboardValue take() {
        if (!spool_) return PasteboardValue{std::move(memory_), std::nullopt};
        const std::uint64_t size = spool_->size();
        return PasteboardValue{{}, tavro::FileRegion{std::move(spool_), 0, size}};
    }

private:
    std::string tooLarge() const { return name_ + " is larger than " + mebibytes(ceiling()); }

    std::optional<std::string> openSpool(std::uint64_t bytes) {
        if (spool_) return std::nullopt;
        if (!folder_)
            return name_ + " is larger than " + mebibytes(kInMemoryBytes) + " and there is no folder to keep it in";
        // Refused before anything is written, rather than filling the disk and failing then.
        if (const auto free = tavro::freeSpace(*folder_); free && *free < bytes)
            return "there is not enough space in " + *folder_ + " to keep " + name_ + " (" + mebibytes(bytes) +
                   " needed, " + mebibytes(*free) + " free)";
        std::error_code error;
        spool_ = tavro::SpoolFile::create(*folder_, kLargeValueSpoolPrefix, error);
        if (!spool_) return name_ + " could not be kept in " + *folder_ + ": " + error.message();
        return std::nullopt;
    }

    std::optional<std::string> write(std::span<const std::uint8_t> piece) {
        if (const std::error_code error = spool_->append(piece))
            return name_ + " could not be kept in " + *folder_ + ": " + error.message();
        return std::nullopt;
    }

    Keep keep_;
    const std::optional<std::string>& folder_;
    std::string name_;
    Bytes memory_;
    std::shared_ptr<tavro::SpoolFile> spool_;
    std::uint64_t memoryLimit_;
    std::uint64_t received_ = 0, announced_ = 0;
};

Pasteboard* gTestPasteboard = nullptr;

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

struct Reply {
    Atom type = None;
    int format = 0;
    PasteboardValue value;
};

// A property as it stands on the server, before its value is read.
struct PropertyHead {
    Atom type = None;
    int format = 0;
    std::uint64_t bytes = 0;  // the whole value, as stored
    Bytes first;              // its first four bytes (an INCR property's size)
};

class X11Pasteboard final : public Pasteboard {
public:
    static std::unique_ptr<X11Pasteboard> open() {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return nullptr;
        int eventBase = 0, errorBase = 0;
        if (!XFixesQueryExtension(d, &eventBase, &errorBase)) {
            XCloseDisplay(d);
            return nullptr;
        }
        return std::unique_ptr<X11Pasteboard>(new X11Pasteboard(d, eventBase));
    }

    ~X11Pasteboard() override {
        commit();
        // Late, so that an owner still answering a killed reader has done so (it answers in turn,
        // and was likely read from here since).
        XKillClient(dpy_, AllTemporary);
        XDestroyWindow(dpy_, win_);
        XSetCloseDownMode(dpy_, DestroyAll);  // a run that ends keeps nothing on the server
        XCloseDisplay(dpy_);
    }

    std::int64_t changeCount() override {
        commit();
        XSync(dpy_, False);
        pump(nullptr, nullptr, Clock::now());
        return changeCount_;
    }

    std::int64_t clearContents() override {
        staged_.reset();  // readied contents that were never claimed are dropped with their owner
        pending_.emplace();
        return changeCount_;
    }

    bool setDataForType(const Bytes& data, const PasteboardType& type) override {
        if (!pending_) pending_.emplace();
        put(*pending_, type, PasteboardValue{data, std::nullopt});
        return true;
    }

    bool setStringForType(const std::string& string, const PasteboardType& type) override {
        const Bytes data(string.begin(), string.end());
        setDataForType(data, type);
        // The plain string is offered under its MIME name too, as desktop toolkits ask for either.
        if (type == NSPasteboardTypeString) put(*pending_, kPlainUtf8Mime, PasteboardValue{data, std::nullopt});
        return true;
    }

    bool writeObjects(std::vector<PasteboardItem> items) override {
        Content flat;
        for (auto& item : items)
            for (auto& entry : item.takeEntries())
                if (std::none_of(flat.begin(), flat.end(), [&](const auto& e) { return e.first == entry.first; }))
                    flat.push_back(std::move(entry));
        pending_ = std::move(flat);
        return commit();
    }

    bool flush() override { return commit(); }

    std::optional<std::int64_t> stageWrites() override {
        if (staged_) return staged_->claimTime();
        if (!pending_) return std::nullopt;
        Content content = std::move(*pending_);
        pending_.reset();
        std::vector<x11::wire::Target> targets;
        // Values in files go to the owner as their descriptors; `content` keeps them open meanwhile.
        for (auto& [type, value] : content) {
            if (type.empty()) continue;
            x11::wire::Target t{type, atomName(servedType(type)), std::move(value.bytes)};
            if (value.file) {
                t.fd = value.file->file->descriptor();
                t.offset = value.file->offset;
                t.size = value.file->size;
            }
            targets.push_back(std::move(t));
        }
        staged_ = x11::SelectionOwner::stage(displayName_, "CLIPBOARD", targets);
        stageFailed_ = !staged_;
        if (!staged_) return std::nullopt;
        return staged_->claimTime();
    }

    std::optional<std::vector<std::vector<PasteboardType>>> pasteboardItemTypes() override {
        commit();
        std::vector<std::vector<PasteboardType>> items;
        if (XGetSelectionOwner(dpy_, clipboard_) == None) return items;
        auto reply = convert(atom("TARGETS"));
        if (!reply || reply->format != 32 || reply->value.file) {
            // An owner that does not answer has contents nobody can read: none to offer either.
            if (lastFailure_) return std::nullopt;
            // An owner that cannot list its targets may still hand out text: keep what it gives.
            std::vector<PasteboardType> types;
            for (const char* t : {"UTF8_STRING", kPlainUtf8Mime, "STRING"}) {
                auto probe = convert(atom(t), Keep::nothing);  // of any size: only whether it is given
                if (probe && probe->format == 8) types.emplace_back(t);
            }
            if (!types.empty()) items.push_back(std::move(types));
            return items;
        }
        std::vector<PasteboardType> types;
        for (const Atom a : x11::listedAtoms(reply->value.bytes)) {
            char* name = XGetAtomName(dpy_, a);
            if (!name) continue;
            std::string s(name);
            XFree(name);
            if (!isMetaTarget(s)) types.push_back(std::move(s));
        }
        items.push_back(std::move(types));
        return items;
    }

    std::optional<Bytes> dataForType(std::size_t item, const PasteboardType& type) override {
        auto reply = read(item, type, Keep::inMemory);
        if (!reply) return std::nullopt;
        return std::move(reply->value.bytes);
    }

    std::optional<PasteboardValue> valueForType(std::size_t item, const PasteboardType& type) override {
        auto reply = read(item, type, Keep::spoolable);
        if (!reply) return std::nullopt;
        keptInMemory_ += reply->value.bytes.size();
        return std::move(reply->value);
    }

    bool handsOver(std::size_t item, const PasteboardType& type) override {
        return read(item, type, Keep::nothing).has_value();
    }

    void keepLargeValuesIn(std::optional<std::string> folder) override {
        spoolFolder_ = std::move(folder);
        keptInMemory_ = 0;
    }

    std::optional<std::string> stringForType(const PasteboardType& type) override {
        commit();
        if (XGetSelectionOwner(dpy_, clipboard_) == None) return std::nullopt;
        if (type != NSPasteboardTypeString) {
            auto d = dataForType(0, type);
            if (!d) return std::nullopt;
            return std::string(d->begin(), d->end());
        }
        for (const char* t : {"UTF8_STRING", kPlainUtf8Mime}) {
            auto reply = convert(atom(t));
            if (reply && reply->format == 8) return std::string(reply->value.bytes.begin(), reply->value.bytes.end());
        }
        auto latin1 = convert(XA_STRING);
        if (!latin1 || latin1->format != 8) return std::nullopt;
        return x11::latin1AsUtf8(latin1->value.bytes);
    }

    std::optional<std::string> lastReadFailure() const override { return lastFailure_; }

    void readUntil(std::optional<Clock::time_point> until) override { readUntil_ = until; }

private:
    using Content = std::vector<std::pair<PasteboardType, PasteboardValue>>;

    X11Pasteboard(Display* d, int fixesEventBase) : dpy_(d), fixesEvent_(fixesEventBase + XFixesSelectionNotify) {
        XSetErrorHandler(ignoreErrors);
        // A process killed while an owner answers it would take its window with it, and many owners
        // exit on the error that writing to a vanished window gets them, the clipboard with them. So
        // the server keeps what we made after a kill, until the next pasteboard closed frees it.
        XSetCloseDownMode(d, RetainTemporary);
        displayName_ = DisplayString(d);
        clipboard_ = atom("CLIPBOARD");
        property_ = atom("_TAVRO_CLIPBOARD_TRANSFER");
        win_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d, win_, PropertyChangeMask);
        XFixesSelectSelectionInput(d, win_, clipboard_,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        changeCount_ = ownershipStamp();
    }

    static void put(Content& c, const PasteboardType& type, PasteboardValue value) {
        for (auto& [t, v] : c)
            if (t == type) {
                v = std::move(value);
                return;
            }
        c.emplace_back(type, std::move(value));
    }

    // A type's value of the one item; only byte data is content (16- and 32-bit replies are
    // protocol lists, not clipboard data).
    std::optional<Reply> read(std::size_t item, const PasteboardType& type, Keep keep) {
        commit();
        if (item != 0 || type.empty()) return std::nullopt;
        auto reply = convert(atom(type), keep);
        if (!reply || reply->format != 8) return std::nullopt;
        return reply;
    }

    static bool isMetaTarget(const std::string& s) {
        static const char* const kMeta[] = {"TARGETS", "TIMESTAMP",        "MULTIPLE",       "SAVE_TARGETS",
                                            "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY"};
        return std::any_of(std::begin(kMeta), std::end(kMeta), [&](const char* m) { return s == m; });
    }

    Atom atom(const std::string& name) { return XInternAtom(dpy_, name.c_str(), False); }

    // What identifies the current contents across processes: the time the owner claimed the
    // selection, as it reports it; an owner that does not answer is known by its window.
    std::int64_t ownershipStamp() {
        const Window owner = XGetSelectionOwner(dpy_, clipboard_);
        if (owner == None) return 0;
        auto reply = convert(atom("TIMESTAMP"));
        if (reply && reply->format == 32 && reply->value.bytes.size() >= 4) {
            if (const std::uint32_t v = x11::item32(reply->value.bytes, 0); v != 0) return v;
        }
        return static_cast<std::int64_t>(owner) << 32;
    }

    void noteEvent(const XEvent& ev) {
        if (ev.type != fixesEvent_) return;
        const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
        if (n.selection != clipboard_) return;
        if (n.subtype == XFixesSetSelectionOwnerNotify) {
            changeCount_ = static_cast<std::int64_t>(n.selection_timestamp);
        } else {
            // The owner went away: the contents are gone with it.
            changeCount_ = n.timestamp == static_cast<Time>(changeCount_) ? changeCount_ + 1
                                                                          : static_cast<std::int64_t>(n.timestamp);
        }
    }

    // Handles queued and arriving events until `want` accepts one (copied to `out`) or the deadline.
    bool pump(const std::function<bool(const XEvent&)>* want, XEvent* out, Clock::time_point deadline) {
        for (;;) {
            while (XPending(dpy_) > 0) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                noteEvent(ev);
                if (want && (*want)(ev)) {
                    *out = ev;
                    return true;
                }
            }
            const auto now = Clock::now();
            if (now >= deadline) return false;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::max<long long>(1, ms)));
        }
    }

    // The property's type, format and size, and its first bytes; type None when it is not there.
    PropertyHead propertyHead() {
        PropertyHead head;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, win_, property_, 0, 1, False, AnyPropertyType, &head.type, &head.format, &count,
                               &after, &data) != Success) {
            head.type = None;
            return head;
        }
        head.first = x11::propertyBytes(head.format, data, count);
        if (data) XFree(data);
        head.bytes = static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(head.format / 8) + after;
        return head;
    }

    // The property's whole value into `sink`, a piece at a time (each at most kPropertyPieceBytes),
    // then the property goes (for an incremental transfer, the owner's cue to send the next).
    // The reason when the value could not be taken.
    std::optional<std::string> readProperty(ValueSink& sink, const std::string& name) {
        std::optional<std::string> why;
        for (long offset = 0;;) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy_, win_, property_, offset, kPropertyPieceBytes / 4, False, AnyPropertyType,
                                   &type, &format, &count, &after, &data) != Success ||
                type == None) {
                if (data) XFree(data);
                why = "the clipboard's owner took back " + name + " while it was read";
                break;
            }
            const Bytes piece = x11::propertyBytes(format, data, count);
            if (data) XFree(data);
            why = sink.add(piece);
            const std::uint64_t stored = static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(format / 8);
            if (why || after == 0 || stored == 0) break;
            offset += static_cast<long>(stored / 4);
        }
        XDeleteProperty(dpy_, win_, property_);
        XFlush(dpy_);
        return why;
    }

    // Reads the owner's value of `target`; on failure `lastFailure_` says why, unless the owner just
    // had no such value. Within a save, an owner that left one request unanswered is not asked
    // again: its contents cannot be read whole, and each further question would wait as long again.
    std::optional<Reply> convert(Atom target, Keep keep = Keep::inMemory) {
        lastFailure_.reset();
        const Window owner = XGetSelectionOwner(dpy_, clipboard_);
        const std::string name = atomName(target);
        const auto fail = [&](std::string why) -> std::optional<Reply> {
            lastFailure_ = std::move(why);
            return std::nullopt;
        };
        if (readUntil_ && owner != None && owner == silentOwner_) return fail(silence_);
        const auto now = Clock::now();
        if (readUntil_ && now >= *readUntil_) return fail("the clipboard took too long to read");
        const auto until = [&](Clock::time_point t) { return readUntil_ ? std::min(t, *readUntil_) : t; };
        XDeleteProperty(dpy_, win_, property_);
        XConvertSelection(dpy_, clipboard_, target, property_, win_, CurrentTime);
        XFlush(dpy_);
        const std::function<bool(const XEvent&)> isReply = [&](const XEvent& ev) {
            return ev.type == SelectionNotify && ev.xselection.requestor == win_ &&
                   ev.xselection.selection == clipboard_ && ev.xselection.target == target;
        };
        XEvent ev;
        if (!pump(&isReply, &ev, until(now + kConvertTimeout))) {
            if (readUntil_ && Clock::now() >= *readUntil_) return fail("the clipboard took too long to read");
            silentOwner_ = owner;
            silence_ = "the clipboard's owner did not answer for " + name;
            return fail(silence_);
        }
        if (ev.xselection.property == None) return std::nullopt;
        ValueSink sink(keep, spoolFolder_, name, kInMemoryBudget - std::min(keptInMemory_, kInMemoryBudget));
        Reply r;
        // Looked at before it goes: an incremental transfer refused is then never begun, so the
        // owner is not left sending to a window that may be gone by then (which ends many owners,
        // and the clipboard with them).
        const PropertyHead head = propertyHead();
        if (head.type == None) return fail("the clipboard's owner handed over nothing for " + name);
        r.type = head.type;
        r.format = head.format;
        if (head.type != atom("INCR")) {
            std::optional<std::string> why = sink.expect(head.bytes);
            if (why) {
                XDeleteProperty(dpy_, win_, property_);
            } else {
                why = readProperty(sink, name);
            }
            if (why) return fail(*why);
            r.value = sink.take();
            return r;
        }
        // The owner tells the size up front (at least as a lower bound): one past the ceiling, or
        // one there is no room to keep, is refused before a byte of it is taken.
        if (head.first.size() >= 4) {
            if (auto why = sink.expect(x11::item32(head.first, 0))) return fail(*why);
        }
        XDeleteProperty(dpy_, win_, property_);
        XFlush(dpy_);
        // Incremental transfer: each chunk arrives as a new value of the property; empty ends it.
        const std::function<bool(const XEvent&)> isChunk = [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == win_ && e.xproperty.atom == property_ &&
                   e.xproperty.state == PropertyNewValue;
        };
        const auto overall = readUntil_ ? *readUntil_ - now : Clock::duration(kSelectionReadTimeout);
        x11::IncrementalTransfer transfer(static_cast<std::size_t>(sink.ceiling()), kSelectionStall, overall, now);
        for (;;) {
            if (!pump(&isChunk, &ev, transfer.deadline())) {
                if (Clock::now() >= now + overall) return fail("the clipboard took too long to read");
                return fail("the clipboard's owner stopped sending " + name + " (nothing for " +
                            std::to_string(kSelectionStall.count()) + " s)");
            }
            const PropertyHead chunk = propertyHead();
            if (chunk.type == None) continue;  // already taken: a notice that came late
            switch (transfer.count(static_cast<std::size_t>(chunk.bytes))) {
                case x11::IncrementalTransfer::Step::more:
                    if (auto why = readProperty(sink, name)) return fail(*why);
                    break;
                case x11::IncrementalTransfer::Step::done:
                    XDeleteProperty(dpy_, win_, property_);
                    XFlush(dpy_);
                    r.type = chunk.type;
                    r.format = chunk.format;
                    r.value = sink.take();
                    return r;
                case x11::IncrementalTransfer::Step::tooLarge:
                    return fail(name + " is larger than " + mebibytes(sink.ceiling()));
                case x11::IncrementalTransfer::Step::tooLate:
                    return fail("the clipboard took too long to read");
            }
        }
    }

    Atom servedType(const PasteboardType& type) {
        if (type == "TEXT") return atom("UTF8_STRING");
        return atom(type);
    }

    std::string atomName(Atom a) {
        char* name = XGetAtomName(dpy_, a);
        if (!name) return {};
        std::string s(name);
        XFree(name);
        return s;
    }

    bool commit() {
        if (pending_) (void)stageWrites();
        if (!staged_) {
            const bool failed = stageFailed_;
            stageFailed_ = false;
            return !failed;
        }
        auto owner = std::move(staged_);
        if (!owner->claim()) return false;
        changeCount_ = owner->claimTime();
        return true;
    }

    Display* dpy_;
    int fixesEvent_;
    std::string displayName_;
    Atom clipboard_ = None;
    Atom property_ = None;
    Window win_ = None;
    std::int64_t changeCount_ = 0;
    std::optional<Content> pending_;
    std::unique_ptr<x11::SelectionOwner> staged_;  // readied, not yet claimed
    bool stageFailed_ = false;
    std::optional<std::string> lastFailure_;
    Window silentOwner_ = None;  // an owner that left a request unanswered, and what it left
    std::string silence_;
    std::optional<Clock::time_point> readUntil_;
    std::optional<std::string> spoolFolder_;  // where large values are kept while they are needed
    std::uint64_t keptInMemory_ = 0;          // of the values handed out since it was set
};

}  // namespace

Pasteboard* Pasteboard::generalPasteboard() {
    if (gTestPasteboard) return gTestPasteboard;
    static std::unique_ptr<X11Pasteboard> general = X11Pasteboard::open();
    return general.get();
}

void Pasteboard::useForTesting(Pasteboard* pasteboard) { gTestPasteboard = pasteboard; }

}  // namespace appkit
