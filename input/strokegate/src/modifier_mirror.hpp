#pragma once
// Modifier mirroring: modifiers that are in effect but were never announced by a flags-changed
// event of their key become synthetic DOWN/UP reports, and every synthetic DOWN gets its UP.
// Runs on the tap's thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace strokegate {

using KeyCode = std::int64_t;
using Flags = std::uint64_t;

inline constexpr KeyCode VK_LCOMMAND = 55, VK_RCOMMAND = 54, VK_LSHIFT = 56, VK_RSHIFT = 60, VK_LALT = 58,
                         VK_RALT = 61, VK_LCTRL = 59, VK_RCTRL = 62, VK_CAPSLOCK = 57, VK_FN = 63, VK_HELP = 114;
bool isModifierKeyCode(KeyCode key);

enum class SynthesisSource { malformedFlags, bareKeyDown };

class ModifierMirror {
public:
    // Writes one report (the verdict is ignored for mirrored reports).
    using Reporter = std::function<void(KeyCode key, bool isDown)>;
    using NowNanos = std::function<std::uint64_t()>;
    using LogErr = std::function<void(const std::string&)>;

    ModifierMirror(bool mirrorFlagsOnBareKeyDown, Reporter report, LogErr logErr, NowNanos nowNanos);

    // Key down, before the event's own report.
    void keyDown(KeyCode key, Flags flags, std::int64_t sourcePid);
    // Key up after its report, and the tap re-enabled.
    void releaseSynthesizedAfterKeyUp();
    // Before the report of a mouse-button event.
    void expireStaleSynthesized();
    // Flags changed with a key code that is no modifier key: never reported.
    void flagsChangedOfOtherKey(Flags flags);
    // Flags changed of a modifier key; `reportEvent` writes the event's own report and returns its
    // verdict (true swallows), which this returns.
    bool flagsChangedOfModifierKey(KeyCode key, Flags flags, const std::function<bool(bool isDown)>& reportEvent);

    static bool getModifierDownState(Flags flags, KeyCode key);
    static std::optional<Flags> chordMaskForModifierKey(KeyCode key);

    static constexpr std::uint64_t synthesizedTTLNanos = 5'000'000'000;
    static constexpr std::uint64_t bareFlagLogIntervalNanos = 5'000'000'000;

private:
    struct Synthesized {
        KeyCode key;
        std::uint64_t at;
    };
    using SynthMap = std::map<Flags, Synthesized>;

    void syncSynthesizedConsumer();
    void announceMissingModifiers(Flags flags, SynthesisSource source);
    void noteIgnoredBareKeyDownFlags(Flags flags);
    void releaseSynthesizedModifiers(Flags flags, std::optional<KeyCode> forwardedKey);
    void releaseStaleRealModifiers(Flags flags, std::optional<KeyCode> forwardedKey);
    void adoptUnannouncedRealModifiers(Flags flags, KeyCode forwardedKey);
    void transferSynthesizedToHardware();
    void releaseAllSynthesized(SynthMap& map);
    // The keys synthesized for one modifier class (from its flags, then from its key), taken out of both maps.
    std::array<std::optional<KeyCode>, 2> takeSynthesized(Flags classFlag);
    bool unannounced(Flags flags, Flags classFlag) const;

    bool mirrorFlagsOnBareKeyDown_;
    Reporter report_;
    LogErr logErr_;
    NowNanos now_;

    Flags realFlags_ = 0;
    std::map<Flags, std::set<KeyCode>> realModifierKeys_;
    SynthMap flagSynthesized_;
    SynthMap keySynthesized_;
    std::optional<KeyCode> synthesizedConsumer_;
    std::uint64_t lastBareFlagLogAt_ = 0;
};

}  // namespace strokegate
