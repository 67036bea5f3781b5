// The evdev tap's translation between device events and tap events, on recorded devices.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "quartz/EvdevTranslator.hpp"

using namespace quartz;

namespace {

constexpr std::size_t kKeyboard = 0, kMouse = 1;

// Device 0 is a keyboard, device 1 a mouse; emitted events are kept as "dev:code=value" (SYN as "dev:syn").
struct Recorder : EvdevTranslator::Devices {
    void emit(std::size_t device, const InputEvent& e) override {
        const std::string d = std::to_string(device) + ":";
        if (e.type == EV_SYN) out.push_back(d + "syn");
        else if (e.type == EV_KEY) out.push_back(d + std::to_string(e.code) + "=" + std::to_string(e.value));
        else out.push_back(d + "rel" + std::to_string(e.code) + "=" + std::to_string(e.value));
    }
    bool hasKey(std::size_t device, unsigned code) const override {
        return device == kKeyboard ? code < BTN_MISC : code >= BTN_MOUSE && code < BTN_JOYSTICK;
    }
    std::size_t count() const override { return 2; }
    CGPoint pointer() const override { return {640.5, 12}; }
    std::vector<std::string> take() { return std::exchange(out, {}); }
    std::vector<std::string> out;
};

struct Seen {
    CGEventType type;
    std::int64_t key;
    CGEventFlags flags;
};

struct Harness {
    explicit Harness(CGEventMask mask = ~CGEventMask{0})
        : translator(devices, mask, CGEventTapOptions::defaultTap, [this](CGEventType t, Event& e) -> Event* {
              const bool mouse = t != CGEventType::keyDown && t != CGEventType::keyUp && t != CGEventType::flagsChanged;
              seen.push_back({t,
                              e.getIntegerValueField(mouse ? CGEventField::mouseEventButtonNumber
                                                           : CGEventField::keyboardEventKeycode),
                              e.flags()});
              if (mouse) location = e.location();
              return decide ? decide(e) : &e;
          }) {
        translator.setEnabled(true);
    }
    void key(std::size_t device, unsigned code, int value) { translator.frame(device, {{EV_KEY, code, value}}); }

    Recorder devices;
    std::vector<Seen> seen;
    CGPoint location;
    std::function<Event*(Event&)> decide;
    EvdevTranslator translator;
};

using Out = std::vector<std::string>;

std::string k(std::size_t device, unsigned code, int value) {
    return std::to_string(device) + ":" + std::to_string(code) + "=" + std::to_string(value);
}
std::string syn(std::size_t device) { return std::to_string(device) + ":syn"; }

}  // namespace

TEST(EvdevTranslator, KeysBecomeVirtualKeysWithFlagsAndPassThroughTheClone) {
    Harness h;
    h.key(kKeyboard, KEY_LEFTMETA, 1);
    h.key(kKeyboard, KEY_C, 1);
    h.key(kKeyboard, KEY_C, 2);
    h.key(kKeyboard, KEY_C, 0);
    h.key(kKeyboard, KEY_LEFTMETA, 0);
    ASSERT_EQ(h.seen.size(), 5u);
    EXPECT_EQ(h.seen[0].type, CGEventType::flagsChanged);
    EXPECT_EQ(h.seen[0].key, 55);
    EXPECT_EQ(h.seen[0].flags, 0x100008u);
    EXPECT_EQ(h.seen[1].type, CGEventType::keyDown);
    EXPECT_EQ(h.seen[1].key, 8);
    EXPECT_EQ(h.seen[1].flags, 0x100008u);
    EXPECT_EQ(h.seen[2].type, CGEventType::keyDown);  // auto-repeat
    EXPECT_EQ(h.seen[3].type, CGEventType::keyUp);
    EXPECT_EQ(h.seen[4].type, CGEventType::flagsChanged);
    EXPECT_EQ(h.seen[4].flags, 0u);
    EXPECT_EQ(h.devices.take(), (Out{k(0, KEY_LEFTMETA, 1), syn(0), k(0, KEY_C, 1), syn(0), k(0, KEY_C, 2), syn(0),
                                     k(0, KEY_C, 0), syn(0), k(0, KEY_LEFTMETA, 0), syn(0)}));

    const std::pair<unsigned, CGKeyCode> table[] = {{KEY_A, 0},      {KEY_SPACE, 49},   {KEY_ENTER, 36},
                                                    {KEY_ESC, 53},   {KEY_F1, 122},     {KEY_UP, 126},
                                                    {KEY_RIGHTALT, 61}, {KEY_RIGHTCTRL, 62}, {KEY_CAPSLOCK, 57}};
    for (const auto& [code, vk] : table) EXPECT_EQ(EvdevTranslator::virtualKeyFor(code), vk) << code;
    EXPECT_EQ(EvdevTranslator::virtualKeyFor(KEY_PROG1), std::nullopt);
}

TEST(EvdevTranslator, DroppedEventsStayOffTheDesktopButNoKeyIsLeftDown) {
    Harness h;
    h.decide = [](Event& e) -> Event* { return e.getIntegerValueField(CGEventField::keyboardEventKeycode) == 49 ? nullptr : &e; };
    h.key(kKeyboard, KEY_SPACE, 1);
    h.key(kKeyboard, KEY_SPACE, 0);
    EXPECT_TRUE(h.devices.take().empty());
    // A press that went out keeps its release even when the release is dropped.
    h.decide = nullptr;
    h.key(kKeyboard, KEY_SPACE, 1);
    h.decide = [](Event&) -> Event* { return nullptr; };
    h.key(kKeyboard, KEY_SPACE, 0);
    EXPECT_EQ(h.devices.take(), (Out{k(0, KEY_SPACE, 1), syn(0), k(0, KEY_SPACE, 0), syn(0)}));
    // Keys without a virtual key pass untouched.
    h.key(kKeyboard, KEY_PROG1, 1);
    EXPECT_EQ(h.devices.take(), (Out{k(0, KEY_PROG1, 1), syn(0)}));
}

TEST(EvdevTranslator, ClearedModifiersAreReleasedForTheEventAndPressedAgainWhenWanted) {
    Harness h;
    h.decide = [](Event& e) -> Event* {
        if (e.type() == CGEventType::leftMouseDown || e.type() == CGEventType::leftMouseUp ||
            e.type() == CGEventType::leftMouseDragged)
            e.setFlags(e.flags() & ~CGEventFlags{0xC0000});
        return &e;
    };
    h.key(kKeyboard, KEY_LEFTCTRL, 1);
    h.devices.take();
    h.key(kMouse, BTN_LEFT, 1);
    EXPECT_EQ(h.seen.back().type, CGEventType::leftMouseDown);
    EXPECT_EQ(h.seen.back().key, 0);
    EXPECT_EQ(h.location.x, 640.5);
    EXPECT_EQ(h.devices.take(), (Out{k(0, KEY_LEFTCTRL, 0), syn(0), k(1, BTN_LEFT, 1), syn(1)}));
    // A drag with the button held; then the release: Control stays off.
    h.translator.frame(kMouse, {{EV_REL, REL_X, 3}, {EV_REL, REL_Y, -1}});
    EXPECT_EQ(h.seen.back().type, CGEventType::leftMouseDragged);
    h.key(kMouse, BTN_LEFT, 0);
    EXPECT_EQ(h.devices.take(), (Out{"1:rel0=3", "1:rel1=-1", syn(1), k(1, BTN_LEFT, 0), syn(1)}));
    // The next key still held with Control gets it back first.
    h.key(kKeyboard, KEY_C, 1);
    EXPECT_EQ(h.devices.take(), (Out{k(0, KEY_LEFTCTRL, 1), syn(0), k(0, KEY_C, 1), syn(0)}));
    // Motion without a button is no tap event.
    const auto before = h.seen.size();
    h.translator.frame(kMouse, {{EV_REL, REL_X, 1}});
    EXPECT_EQ(h.seen.size(), before);
}

TEST(EvdevTranslator, AddedModifierIsPressedForTheEventOnly) {
    Harness h;
    h.decide = [](Event& e) -> Event* {
        if (e.type() == CGEventType::keyDown) e.setFlags(e.flags() | 0x100000);
        return &e;
    };
    h.key(kKeyboard, KEY_V, 1);
    EXPECT_EQ(h.devices.take(), (Out{k(0, KEY_LEFTMETA, 1), syn(0), k(0, KEY_V, 1), syn(0), k(0, KEY_LEFTMETA, 0),
                                     syn(0)}));
}

TEST(EvdevTranslator, MouseButtonsAndTheMask) {
    Harness h(CGEventMaskBit(CGEventType::rightMouseDown) | CGEventMaskBit(CGEventType::otherMouseUp));
    h.key(kMouse, BTN_LEFT, 1);  // not in the mask: passes unseen
    h.key(kMouse, BTN_RIGHT, 1);
    h.key(kMouse, BTN_MIDDLE, 0);
    h.key(kMouse, BTN_SIDE, 0);
    ASSERT_EQ(h.seen.size(), 3u);
    EXPECT_EQ(h.seen[0].type, CGEventType::rightMouseDown);
    EXPECT_EQ(h.seen[0].key, 1);
    EXPECT_EQ(h.seen[1].type, CGEventType::otherMouseUp);
    EXPECT_EQ(h.seen[1].key, 2);
    EXPECT_EQ(h.seen[2].key, 3);
    EXPECT_EQ(h.devices.take().size(), 8u);
    // A disabled tap sees nothing and passes everything.
    h.translator.setEnabled(false);
    h.decide = [](Event&) -> Event* { return nullptr; };
    h.key(kMouse, BTN_RIGHT, 0);
    EXPECT_EQ(h.seen.size(), 3u);
    EXPECT_EQ(h.devices.take(), (Out{k(1, BTN_RIGHT, 0), syn(1)}));
}

TEST(EvdevTranslator, CapsLockTogglesItsFlag) {
    Harness h;
    h.key(kKeyboard, KEY_CAPSLOCK, 1);
    h.key(kKeyboard, KEY_CAPSLOCK, 0);
    h.key(kKeyboard, KEY_A, 1);
    h.key(kKeyboard, KEY_CAPSLOCK, 1);
    ASSERT_EQ(h.seen.size(), 4u);
    EXPECT_EQ(h.seen[0].flags, 0x10000u);
    EXPECT_EQ(h.seen[1].flags, 0x10000u);
    EXPECT_EQ(h.seen[2].flags, 0x10000u);
    EXPECT_EQ(h.seen[3].flags, 0u);
}

// A keyboard unplugged with Shift down takes its Shift with it: later events carry no Shift, and
// nothing is released on its clone, which went away with it.
TEST(EvdevTranslator, AGoneDeviceHoldsNothingAnyMore) {
    Harness h;
    h.key(kKeyboard, KEY_LEFTSHIFT, 1);
    h.key(kMouse, BTN_LEFT, 1);
    ASSERT_EQ(h.seen.size(), 2u);
    EXPECT_NE(h.seen[1].flags & kCGEventFlagMaskShift, 0u);
    h.devices.take();
    h.translator.deviceGone(kKeyboard);
    h.key(kMouse, BTN_LEFT, 0);
    h.key(kMouse, BTN_RIGHT, 1);
    ASSERT_EQ(h.seen.size(), 4u);
    EXPECT_EQ(h.seen[2].flags & kCGEventFlagMaskShift, 0u);
    EXPECT_EQ(h.seen[3].flags & kCGEventFlagMaskShift, 0u);
    EXPECT_EQ(h.devices.take(), (Out{k(1, BTN_LEFT, 0), syn(1), k(1, BTN_RIGHT, 1), syn(1)}));
}

// The tap's wait over its devices, on pipes standing in for devices (this machine has no
// /dev/uinput to make real ones): a device that hangs up is reported gone once, and a wait without
// it blocks again instead of returning at once forever.
TEST(EvdevPoll, AHungUpDeviceIsReportedGoneAndThenLeftOut) {
    int a[2], b[2], wake[2];
    ASSERT_EQ(::pipe(a), 0);
    ASSERT_EQ(::pipe(b), 0);
    ASSERT_EQ(::pipe(wake), 0);
    ::close(a[1]);  // device 0 unplugged
    std::string error;
    auto round = pollEvdevDevices({a[0], b[0]}, wake[0], 1000, error);
    ASSERT_TRUE(round) << error;
    EXPECT_EQ(round->gone, std::vector<std::size_t>{0});
    EXPECT_TRUE(round->readable.empty());
    EXPECT_FALSE(round->woken);

    const auto start = std::chrono::steady_clock::now();
    round = pollEvdevDevices({-1, b[0]}, wake[0], 300, error);
    ASSERT_TRUE(round) << error;
    EXPECT_TRUE(round->gone.empty());
    EXPECT_TRUE(round->readable.empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));

    ASSERT_EQ(::write(b[1], "x", 1), 1);
    round = pollEvdevDevices({-1, b[0]}, wake[0], 1000, error);
    ASSERT_TRUE(round) << error;
    EXPECT_EQ(round->readable, std::vector<std::size_t>{1});
    ASSERT_EQ(::write(wake[1], "x", 1), 1);
    round = pollEvdevDevices({-1, -1}, wake[0], 1000, error);
    ASSERT_TRUE(round) << error;
    EXPECT_TRUE(round->woken);
    for (int fd : {a[0], b[0], b[1], wake[0], wake[1]}) ::close(fd);

    // A descriptor that is no longer open is gone too.
    round = pollEvdevDevices({b[0]}, -1, 0, error);
    ASSERT_TRUE(round) << error;
    EXPECT_EQ(round->gone, std::vector<std::size_t>{0});
}
