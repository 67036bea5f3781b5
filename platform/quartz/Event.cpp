#include "quartz/Event.hpp"

#include <array>
#include <utility>

namespace quartz {

namespace {
EventBackend* gTestBackend = nullptr;

// macOS virtual key codes of the ANSI layout with the X keysym of the same key (unshifted).
constexpr std::array<std::pair<CGKeyCode, unsigned long>, 50> kVirtualKeys{{
    {0, 'a'},   {1, 's'},    {2, 'd'},    {3, 'f'},    {4, 'h'},    {5, 'g'},    {6, 'z'},    {7, 'x'},
    {8, 'c'},   {9, 'v'},    {11, 'b'},   {12, 'q'},   {13, 'w'},   {14, 'e'},   {15, 'r'},   {16, 'y'},
    {17, 't'},  {18, '1'},   {19, '2'},   {20, '3'},   {21, '4'},   {22, '6'},   {23, '5'},   {24, '='},
    {25, '9'},  {26, '7'},   {27, '-'},   {28, '8'},   {29, '0'},   {30, ']'},   {31, 'o'},   {32, 'u'},
    {33, '['},  {34, 'i'},   {35, 'p'},   {36, 0xff0d}, {37, 'l'},  {38, 'j'},   {39, '\''},  {40, 'k'},
    {41, ';'},  {42, '\\'},  {43, ','},   {44, '/'},   {45, 'n'},   {46, 'm'},   {47, '.'},   {48, 0xff09},
    {49, ' '},  {53, 0xff1b},
}};
}  // namespace

std::unique_ptr<EventBackend> makeX11EventBackend();  // X11EventBackend.cpp

std::shared_ptr<EventSource> EventSource::create(CGEventSourceStateID) {
    if (gTestBackend) return std::make_shared<EventSource>(nullptr, gTestBackend);
    auto backend = makeX11EventBackend();
    if (!backend) return nullptr;
    EventBackend* raw = backend.get();
    return std::make_shared<EventSource>(std::move(backend), raw);
}

void EventSource::useForTesting(EventBackend* backend) { gTestBackend = backend; }

std::unique_ptr<Event> Event::createKeyboardEvent(std::shared_ptr<EventSource> source, CGKeyCode virtualKey,
                                                  bool keyDown) {
    return std::unique_ptr<Event>(
        new Event(std::move(source), virtualKey, keyDown ? CGEventType::keyDown : CGEventType::keyUp));
}

std::unique_ptr<Event> Event::create(CGEventType type) { return std::unique_ptr<Event>(new Event(nullptr, 0, type)); }

void Event::setIntegerValueField(CGEventField field, std::int64_t value) {
    switch (field) {
    case CGEventField::eventSourceUserData: userData_ = value; break;
    case CGEventField::keyboardEventKeycode: virtualKey_ = static_cast<CGKeyCode>(value); break;
    case CGEventField::mouseEventButtonNumber: buttonNumber_ = value; break;
    case CGEventField::eventSourceUnixProcessID: sourcePid_ = value; break;
    }
}

std::int64_t Event::getIntegerValueField(CGEventField field) const {
    switch (field) {
    case CGEventField::eventSourceUserData: return userData_;
    case CGEventField::keyboardEventKeycode: return virtualKey_;
    case CGEventField::mouseEventButtonNumber: return buttonNumber_;
    case CGEventField::eventSourceUnixProcessID: return sourcePid_;
    }
    return 0;
}

void post(CGEventTapLocation location, const Event& event) {
    if (event.source()) event.source()->backend().post(location, event);
}

void RecordingEventBackend::post(CGEventTapLocation location, const Event& event) {
    posted.push_back(Posted{location, event.virtualKey(), event.isKeyDown(), event.flags(), event.unicodeString(),
                            event.getIntegerValueField(CGEventField::eventSourceUserData)});
}

unsigned long keysymForVirtualKey(CGKeyCode key) {
    for (const auto& [k, sym] : kVirtualKeys)
        if (k == key) return sym;
    return 0;
}

std::optional<CGKeyCode> virtualKeyForKeysym(unsigned long keysym) {
    if (keysym >= 'A' && keysym <= 'Z') keysym += 'a' - 'A';
    for (const auto& [k, sym] : kVirtualKeys)
        if (sym == keysym) return k;
    return std::nullopt;
}

}  // namespace quartz
