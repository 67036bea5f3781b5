#include "modifier_mirror.hpp"

#include <array>
#include <utility>

namespace strokegate {

namespace {

constexpr Flags kShift = 0x20000, kControl = 0x40000, kOption = 0x80000, kCommand = 0x100000;
constexpr Flags kCapsLock = 0x10000, kHelp = 0x400000, kFn = 0x800000;
constexpr Flags kMirroredClasses = 0x1E0000;

struct Row {
    Flags flag;
    KeyCode left, right;
    Flags leftBit, rightBit;
    const char* name;
};
// Every walk over the modifiers goes in this order.
constexpr std::array<Row, 4> kRows{{
    {kControl, VK_LCTRL, VK_RCTRL, 0x1, 0x2000, "ctrl"},
    {kOption, VK_LALT, VK_RALT, 0x20, 0x40, "opt"},
    {kShift, VK_LSHIFT, VK_RSHIFT, 0x2, 0x4, "shift"},
    {kCommand, VK_LCOMMAND, VK_RCOMMAND, 0x8, 0x10, "cmd"},
}};

KeyCode sideKey(const Row& row, Flags flags) {
    return (flags & row.rightBit) && !(flags & row.leftBit) ? row.right : row.left;
}

}  // namespace

bool isModifierKeyCode(KeyCode key) {
    switch (key) {
    case VK_LCOMMAND: case VK_RCOMMAND: case VK_LSHIFT: case VK_RSHIFT: case VK_LALT: case VK_RALT:
    case VK_LCTRL: case VK_RCTRL: case VK_CAPSLOCK: case VK_FN: case VK_HELP:
        return true;
    default:
        return false;
    }
}

ModifierMirror::ModifierMirror(bool mirrorFlagsOnBareKeyDown, Reporter report, LogErr logErr, NowNanos nowNanos)
    : mirrorFlagsOnBareKeyDown_(mirrorFlagsOnBareKeyDown), report_(std::move(report)), logErr_(std::move(logErr)),
      now_(std::move(nowNanos)) {}

bool ModifierMirror::getModifierDownState(Flags flags, KeyCode key) {
    switch (key) {
    case VK_LCOMMAND: case VK_RCOMMAND: return flags & kCommand;
    case VK_LSHIFT: case VK_RSHIFT: return flags & kShift;
    case VK_LCTRL: case VK_RCTRL: return flags & kControl;
    case VK_LALT: case VK_RALT: return flags & kOption;
    case VK_CAPSLOCK: return flags & kCapsLock;
    case VK_FN: return flags & kFn;
    case VK_HELP: return flags & kHelp;
    default: return false;
    }
}

std::optional<Flags> ModifierMirror::chordMaskForModifierKey(KeyCode key) {
    for (const auto& row : kRows)
        if (key == row.left || key == row.right) return row.flag;
    return std::nullopt;
}

void ModifierMirror::syncSynthesizedConsumer() {
    if (flagSynthesized_.empty() && keySynthesized_.empty()) synthesizedConsumer_.reset();
}

void ModifierMirror::expireStaleSynthesized() {
    const std::uint64_t now = now_();
    for (const auto& row : kRows) {
        for (SynthMap* map : {&flagSynthesized_, &keySynthesized_}) {
            const auto it = map->find(row.flag);
            if (it == map->end() || now < it->second.at || now - it->second.at <= synthesizedTTLNanos) continue;
            const KeyCode key = it->second.key;
            map->erase(it);
            report_(key, false);
        }
    }
    syncSynthesizedConsumer();
}

bool ModifierMirror::unannounced(Flags flags, Flags classFlag) const {
    return (flags & classFlag) && !(realFlags_ & classFlag) && !flagSynthesized_.count(classFlag) &&
           !keySynthesized_.count(classFlag);
}

void ModifierMirror::announceMissingModifiers(Flags flags, SynthesisSource source) {
    expireStaleSynthesized();
    SynthMap& target = source == SynthesisSource::malformedFlags ? flagSynthesized_ : keySynthesized_;
    for (const auto& row : kRows) {
        if (!unannounced(flags, row.flag)) continue;
        const KeyCode key = sideKey(row, flags);
        target[row.flag] = Synthesized{key, now_()};
        report_(key, true);
    }
}

void ModifierMirror::noteIgnoredBareKeyDownFlags(Flags flags) {
    std::string names;
    for (const auto& row : kRows) {
        if (!unannounced(flags, row.flag)) continue;
        if (!names.empty()) names += "+";
        names += row.name;
    }
    if (names.empty()) return;
    const std::uint64_t now = now_();
    if (lastBareFlagLogAt_ != 0 && now - lastBareFlagLogAt_ <= bareFlagLogIntervalNanos) return;
    lastBareFlagLogAt_ = now;
    logErr_("Unannounced modifier flags on a bare keyDown (" + names + ") - not mirrored");
}

void ModifierMirror::releaseSynthesizedModifiers(Flags flags, std::optional<KeyCode> forwardedKey) {
    for (const auto& row : kRows) {
        if (flags & row.flag) continue;
        for (const auto& key : takeSynthesized(row.flag))
            if (key && key != forwardedKey) report_(*key, false);
    }
    syncSynthesizedConsumer();
}

void ModifierMirror::releaseStaleRealModifiers(Flags flags, std::optional<KeyCode> forwardedKey) {
    for (const auto& row : kRows) {
        if ((flags & row.flag) || !(realFlags_ & row.flag)) continue;
        realFlags_ &= ~row.flag;
        std::set<KeyCode> keys{row.left, row.right};
        if (auto it = realModifierKeys_.find(row.flag); it != realModifierKeys_.end()) {
            keys = std::move(it->second);
            realModifierKeys_.erase(it);
        }
        for (KeyCode key : keys)  // ascending
            if (key != forwardedKey) report_(key, false);
    }
}

void ModifierMirror::adoptUnannouncedRealModifiers(Flags flags, KeyCode forwardedKey) {
    const auto forwardedClass = chordMaskForModifierKey(forwardedKey);
    for (const auto& row : kRows) {
        if (!(flags & row.flag) || forwardedClass == row.flag || (realFlags_ & row.flag)) continue;
        realFlags_ |= row.flag;
        auto& keys = realModifierKeys_[row.flag];
        if (auto it = flagSynthesized_.find(row.flag); it != flagSynthesized_.end()) {
            keys.insert(it->second.key);
        } else if (auto kt = keySynthesized_.find(row.flag); kt != keySynthesized_.end()) {
            keys.insert(kt->second.key);
        } else {
            const KeyCode key = sideKey(row, flags);
            keys.insert(key);
            report_(key, true);
        }
    }
}

void ModifierMirror::transferSynthesizedToHardware() {
    for (const auto& row : kRows) {
        if (!(realFlags_ & row.flag)) continue;
        std::set<KeyCode> real;
        if (auto it = realModifierKeys_.find(row.flag); it != realModifierKeys_.end()) real = it->second;
        for (const auto& key : takeSynthesized(row.flag))
            if (key && !real.count(*key)) report_(*key, false);
    }
    syncSynthesizedConsumer();
}

std::array<std::optional<KeyCode>, 2> ModifierMirror::takeSynthesized(Flags classFlag) {
    const auto take = [classFlag](SynthMap& map) -> std::optional<KeyCode> {
        const auto it = map.find(classFlag);
        if (it == map.end()) return std::nullopt;
        const KeyCode key = it->second.key;
        map.erase(it);
        return key;
    };
    return {take(flagSynthesized_), take(keySynthesized_)};
}

void ModifierMirror::releaseAllSynthesized(SynthMap& map) {
    if (map.empty()) return;
    SynthMap old;
    old.swap(map);
    for (const auto& row : kRows)
        if (auto it = old.find(row.flag); it != old.end()) report_(it->second.key, false);
}

void ModifierMirror::releaseSynthesizedAfterKeyUp() {
    releaseAllSynthesized(keySynthesized_);
    releaseAllSynthesized(flagSynthesized_);
    syncSynthesizedConsumer();
}

void ModifierMirror::keyDown(KeyCode key, Flags flags, std::int64_t sourcePid) {
    expireStaleSynthesized();
    releaseSynthesizedModifiers(flags, std::nullopt);
    if (synthesizedConsumer_ && *synthesizedConsumer_ != key) releaseSynthesizedAfterKeyUp();
    if (!synthesizedConsumer_ && (!flagSynthesized_.empty() || !keySynthesized_.empty())) synthesizedConsumer_ = key;
    if (sourcePid == 0 || mirrorFlagsOnBareKeyDown_)
        announceMissingModifiers(flags, SynthesisSource::bareKeyDown);
    else
        noteIgnoredBareKeyDownFlags(flags);
}

void ModifierMirror::flagsChangedOfOtherKey(Flags flags) {
    releaseSynthesizedModifiers(flags, std::nullopt);
    announceMissingModifiers(flags, SynthesisSource::malformedFlags);
    synthesizedConsumer_.reset();
}

bool ModifierMirror::flagsChangedOfModifierKey(KeyCode key, Flags flags,
                                               const std::function<bool(bool isDown)>& reportEvent) {
    const bool isDown = getModifierDownState(flags, key);
    releaseStaleRealModifiers(flags, key);
    adoptUnannouncedRealModifiers(flags, key);
    realFlags_ = flags & kMirroredClasses;
    const auto chord = chordMaskForModifierKey(key);
    if (chord && isDown) realModifierKeys_[*chord].insert(key);
    for (const auto& row : kRows)
        if (!(realFlags_ & row.flag)) realModifierKeys_.erase(row.flag);
    releaseSynthesizedModifiers(flags, key);
    const bool swallow = reportEvent(isDown);
    transferSynthesizedToHardware();
    return swallow;
}

}  // namespace strokegate
