#pragma once
// Synthetic keyboard events as the input programs post them: an event source, keyboard events with
// flags, a Unicode string and integer fields, and posting; and the events that taps hand over
// (any type, with a location, a mouse button and the source's process id and user data).
//
// The X11 backing (XTest) turns them into key presses on the X server:
// - a key event for a virtual key presses that key with the modifiers of its flags; Command is
//   Control on this desktop, so Command-V is Ctrl+V;
// - a key-down with a Unicode string types each character of the string: a character without a key
//   of its own in the keyboard map gets a spare keycode mapped to its keysym for the press (spare
//   codes are used in turn and unmapped again when the source goes away); tab, line feed and
//   carriage return are the Tab and Return keys (a CR LF pair is one Return); the key-up that follows
//   it has nothing left to release;
// - the source user-data field of an event (kCGEventSourceUserData) is published while its keys go
//   out, since XTest events carry no data of their own: as the property
//   "_TAVRO_EVENT_SOURCE_USER_DATA" (CARDINAL/32: low word, high word) of a window of the source's
//   connection that owns the selection "_TAVRO_EVENT_POSTER"; both go away with the source (or its
//   process). input/common's injected_event_tag.hpp says how a tap tells keysmith's events apart.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quartz {

using CGKeyCode = std::uint16_t;
using CGEventFlags = std::uint64_t;

inline constexpr CGEventFlags kCGEventFlagMaskShift = 0x20000;
inline constexpr CGEventFlags kCGEventFlagMaskControl = 0x40000;
inline constexpr CGEventFlags kCGEventFlagMaskAlternate = 0x80000;
inline constexpr CGEventFlags kCGEventFlagMaskCommand = 0x100000;

enum class CGEventSourceStateID : std::int32_t { privateState = -1, combinedSessionState = 0, hidSystemState = 1 };
enum class CGEventTapLocation : std::uint32_t { hidEventTap = 0, sessionEventTap = 1, annotatedSessionEventTap = 2 };
enum class CGEventType : std::uint32_t {
    null = 0,
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    otherMouseDown = 25,
    otherMouseUp = 26,
    otherMouseDragged = 27,
    tapDisabledByTimeout = 0xFFFFFFFE,
    tapDisabledByUserInput = 0xFFFFFFFF,
};
enum class CGEventField : std::uint32_t {
    mouseEventButtonNumber = 3,
    keyboardEventKeycode = 9,
    eventSourceUnixProcessID = 41,
    eventSourceUserData = 42,
};

struct CGPoint {
    double x = 0;
    double y = 0;
};

class Event;

// Where a source's events go. The X11 backing is the real one; tests install a double.
class EventBackend {
public:
    virtual ~EventBackend() = default;
    virtual void post(CGEventTapLocation location, const Event& event) = 0;
};

class EventSource {
public:
    // nullptr when events cannot be posted (no display, no XTest).
    static std::shared_ptr<EventSource> create(CGEventSourceStateID state);
    // Sources created while a double is installed post to it (nullptr returns to the real backing).
    static void useForTesting(EventBackend* backend);

    explicit EventSource(std::unique_ptr<EventBackend> owned, EventBackend* backend)
        : owned_(std::move(owned)), backend_(backend) {}
    EventBackend& backend() { return *backend_; }

private:
    std::unique_ptr<EventBackend> owned_;
    EventBackend* backend_;
};

class Event {
public:
    static std::unique_ptr<Event> createKeyboardEvent(std::shared_ptr<EventSource> source, CGKeyCode virtualKey,
                                                      bool keyDown);
    // An event of any type with every field zero (how taps hand over what they saw).
    static std::unique_ptr<Event> create(CGEventType type);

    CGEventType type() const { return type_; }
    void setType(CGEventType type) { type_ = type; }
    bool isKeyDown() const { return type_ == CGEventType::keyDown; }
    CGKeyCode virtualKey() const { return virtualKey_; }

    // Global display coordinates, origin at the top left of the main display.
    CGPoint location() const { return location_; }
    void setLocation(CGPoint p) { location_ = p; }

    void setFlags(CGEventFlags flags) { flags_ = flags; }
    CGEventFlags flags() const { return flags_; }

    void keyboardSetUnicodeString(std::u16string units) { unicode_ = std::move(units); }
    const std::u16string& unicodeString() const { return unicode_; }

    void setIntegerValueField(CGEventField field, std::int64_t value);
    std::int64_t getIntegerValueField(CGEventField field) const;

    const std::shared_ptr<EventSource>& source() const { return source_; }

private:
    Event(std::shared_ptr<EventSource> source, CGKeyCode key, CGEventType type)
        : source_(std::move(source)), virtualKey_(key), type_(type) {}

    std::shared_ptr<EventSource> source_;
    CGKeyCode virtualKey_;
    CGEventType type_;
    CGEventFlags flags_ = 0;
    std::u16string unicode_;
    std::int64_t userData_ = 0;
    std::int64_t buttonNumber_ = 0;
    std::int64_t sourcePid_ = 0;
    CGPoint location_;
};

// Posts through the event's source (an event without a source is dropped).
void post(CGEventTapLocation location, const Event& event);

// A double that records what is posted.
class RecordingEventBackend : public EventBackend {
public:
    struct Posted {
        CGEventTapLocation location;
        CGKeyCode virtualKey;
        bool keyDown;
        CGEventFlags flags;
        std::u16string unicode;
        std::int64_t userData;
    };
    void post(CGEventTapLocation location, const Event& event) override;
    std::vector<Posted> posted;
};

// A key event carries exactly the modifiers of its flags (and a Unicode one none): modifier keys that
// others hold are released for it and pressed again after it. A process killed between a press and
// its release would leave keys held on the server: with a record folder set, the X11 backing notes
// in it, before each press (and each spare keycode it maps), what it has yet to undo, and
// repairKilledSources() undoes what dead processes noted for the current display; it returns why
// each record it could not read was skipped.
void setHeldKeyRecordFolder(const std::string& folder);
std::vector<std::string> repairKilledSources();

// The X keysym of a virtual key of the ANSI layout (0 when the key is not known), and back.
unsigned long keysymForVirtualKey(CGKeyCode key);
std::optional<CGKeyCode> virtualKeyForKeysym(unsigned long keysym);

}  // namespace quartz
