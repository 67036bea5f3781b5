#include "event_tap.hpp"

#include "injected_event_tag.hpp"
#include "tavro/LineReader.hpp"

namespace strokegate {

using quartz::CGEventField;
using quartz::CGEventType;

StrokeTap::StrokeTap(bool mirrorFlagsOnBareKeyDown, WriteLine out, WriteLine logErr,
                     ModifierMirror::NowNanos nowNanos, std::chrono::milliseconds timeout)
    : out_(std::move(out)), logErr_(std::move(logErr)), gate_(timeout),
      mirror_(
          mirrorFlagsOnBareKeyDown,
          [this](KeyCode key, bool isDown) { haltPropogation(false, isDown, key, {}); },
          [this](const std::string& line) { logErr_(line); }, std::move(nowNanos)) {}

bool StrokeTap::haltPropogation(bool isMouse, bool isDown, std::int64_t keyCode, quartz::CGPoint location) {
    ++curId_;
    gate_.open(curId_);  // before the line goes out: the host may answer at once
    out_(formatReport(isMouse, isDown, keyCode, location.x, location.y, curId_));
    gate_.startDeadline();
    return gate_.wait() == "1";
}

void StrokeTap::checkInputLoop(int fd) {
    tavro::readLines(
        fd,
        [this](std::string_view line) {
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // a CR LF terminator
            const Answer answer = parseAnswer(std::string(line));
            gate_.answer(answer.id, answer.verdict);
            return true;
        },
        [this] { logErr_(tavro::kDroppedLineMessage); });
}

quartz::Event* StrokeTap::callback(CGEventType type, quartz::Event& event) {
    switch (type) {
    case CGEventType::keyDown:
    case CGEventType::keyUp: {
        if (input::carriesInjectedTag(event.getIntegerValueField(CGEventField::eventSourceUserData))) return &event;
        const KeyCode key = event.getIntegerValueField(CGEventField::keyboardEventKeycode);
        const bool down = type == CGEventType::keyDown;
        if (down)
            mirror_.keyDown(key, event.flags(), event.getIntegerValueField(CGEventField::eventSourceUnixProcessID));
        const bool swallow = haltPropogation(false, down, key, {});
        if (!down) mirror_.releaseSynthesizedAfterKeyUp();
        return swallow ? nullptr : &event;
    }
    case CGEventType::flagsChanged: {
        const KeyCode key = event.getIntegerValueField(CGEventField::keyboardEventKeycode);
        if (!isModifierKeyCode(key)) {
            mirror_.flagsChangedOfOtherKey(event.flags());
            return &event;
        }
        const bool swallow = mirror_.flagsChangedOfModifierKey(
            key, event.flags(), [&](bool isDown) { return haltPropogation(false, isDown, key, {}); });
        return swallow ? nullptr : &event;
    }
    case CGEventType::leftMouseDown:
    case CGEventType::leftMouseUp:
    case CGEventType::rightMouseDown:
    case CGEventType::rightMouseUp:
    case CGEventType::otherMouseDown:
    case CGEventType::otherMouseUp: {
        mirror_.expireStaleSynthesized();
        const bool down = type == CGEventType::leftMouseDown || type == CGEventType::rightMouseDown ||
                          type == CGEventType::otherMouseDown;
        const bool swallow = haltPropogation(
            true, down, event.getIntegerValueField(CGEventField::mouseEventButtonNumber), event.location());
        return swallow ? nullptr : &event;
    }
    case CGEventType::tapDisabledByTimeout:
    case CGEventType::tapDisabledByUserInput:
        if (mainEventTap_) {
            mainEventTap_->enable(true);
            mirror_.releaseSynthesizedAfterKeyUp();
            logErr_(std::string("Tap disabled by ") +
                    (type == CGEventType::tapDisabledByTimeout ? "timeout" : "user input") + " - re-enabled in place");
        } else {
            logErr_("Timeout error raised on key listener");
        }
        return nullptr;
    default:
        return &event;
    }
}

}  // namespace strokegate
