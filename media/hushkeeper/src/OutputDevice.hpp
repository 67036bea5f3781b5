#pragma once
// The system's audio output devices: the default one, UIDs, mute and per-element volumes, snapshots
// and timed ramps. Element 0 is the device as a whole, 1 and up its channels. Every failure is an
// absent result or false.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hushkeeper {

struct ChannelVolume {
    std::uint32_t element = 0;
    float scalar = 0;
    bool operator==(const ChannelVolume&) const = default;
};

using LevelList = std::vector<ChannelVolume>;

struct OutputDevice {
    std::uint32_t id = 0;

    static std::optional<OutputDevice> current();
    static std::optional<OutputDevice> withUID(const std::string& uid);

    std::optional<std::string> uid() const;
    bool isAudible() const;
    bool canMute() const;
    bool canSetVolume() const;
    std::optional<bool> isMuted() const;
    std::optional<float> volume() const;
    std::optional<LevelList> volumeSnapshot() const;

    bool setMuted(bool muted) const;
    // Every channel to `value`, clamped to 0 ... 1.
    bool setVolume(float value) const;
    // Level lists are written as given, above 1 too (PulseAudio goes past 100 %): only a negative or
    // NaN level becomes 0, and the server caps what is beyond its own maximum.
    bool apply(const LevelList& levels) const;
    bool ramp(const LevelList& from, const LevelList& to) const;

    bool operator==(const OutputDevice&) const = default;

    // Calls `changed` (on the audio event thread) whenever the server's defaults may have changed;
    // the notices end when the returned handle is destroyed. Null without a server.
    static std::shared_ptr<void> observeDefaultChanges(std::function<void()> changed);
    // Whether the audio server answers now; connects again to one that came (back), which also
    // tells the observers above.
    static bool serverAvailable();

private:
    enum class Property { mute, volume };
    std::vector<std::uint32_t> elements(Property property) const;
    bool writeVolume(std::uint32_t element, float level) const;
};

}  // namespace hushkeeper
