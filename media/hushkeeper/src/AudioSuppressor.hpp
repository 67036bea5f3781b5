#pragma once
// Silences playback while the user records (pause, duck or mute) and undoes exactly what it changed.
// All of its state lives on its serial queue "hushkeeper.suppressor".
#include "Constants.hpp"
#include "DuckMarker.hpp"
#include "MediaSessionController.hpp"
#include "OutputDevice.hpp"

#include "tavro/SerialQueue.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace hushkeeper {

enum class SuppressionBehavior { pause, duck, mute };
enum class SuppressionEffect { paused, ducked, muted, nothingAudible, alreadySilent, failed };

std::optional<SuppressionBehavior> behaviorFromRawValue(const std::string& s);
const char* rawValue(SuppressionEffect e);

float duckedLevel(float level, float fraction = duckedVolumeFraction);
std::optional<LevelList> plausibleDuckReadback(const std::optional<LevelList>& readback, const LevelList& requested);
bool duckLevelIsOurs(const LevelList& current, const std::vector<LevelList>& ours);
bool duckRestoreOwed(const std::optional<LevelList>& current, const std::vector<LevelList>& ours, double seconds);

struct DeviceBaseline {
    OutputDevice device;
    std::optional<bool> wasMuted;
    std::optional<LevelList> previousVolumes;
    std::optional<LevelList> duckedVolumes;
    std::optional<double> duckedAt;
    std::vector<LevelList> duckReadbacks;
    std::optional<std::string> uid;  // read when silenced: a device that went away has none to read
};

class AudioSuppressor {
public:
    AudioSuppressor(MediaSessionController& media, DuckMarker marker = {});
    ~AudioSuppressor();
    AudioSuppressor(const AudioSuppressor&) = delete;
    AudioSuppressor& operator=(const AudioSuppressor&) = delete;

    nlohmann::json suppress(SuppressionBehavior behavior, float duckFraction = duckedVolumeFraction);
    nlohmann::json restore();
    bool isSuppressing();

private:
    struct ActiveSuppression {
        std::int64_t generation = 0;
        SuppressionEffect effect = SuppressionEffect::failed;
        std::vector<DeviceBaseline> baselines;
        std::optional<NowPlaying> pausedSession;
        std::optional<bool> silenceDuck;
    };
    enum class SilenceKind { silenced, alreadySilent, failed };
    struct SilenceOutcome {
        SilenceKind kind = SilenceKind::failed;
        std::optional<DeviceBaseline> baseline;
    };

    std::vector<std::string> restoreLocked();
    void recordDucksLocked();
    void observeDeviceChangesLocked();
    void defaultDeviceChangedLocked();
    // Puts back what is owed on devices that are there now; true when anything left owed_.
    bool repayOwedLocked();
    // While anything is owed, looks for the audio server every serverWatchInterval and repays at once
    // when it appears.
    void watchForServerLocked();
    void oweLocked(DuckMarkerContents unfinished);
    void markInFlightLocked(DuckMarkerContents changing);
    ActiveSuppression silenceLocked(std::int64_t generation, bool duck);
    SilenceOutcome silenceLocked(const OutputDevice& device, bool duck);
    void scheduleSettledDuckReadLocked(const OutputDevice& device, const LevelList& requested);

    MediaSessionController& media_;
    DuckMarker duckMarker_;
    std::int64_t generation_ = 0;
    std::optional<ActiveSuppression> active_;
    float duckFraction_ = duckedVolumeFraction;
    bool listeningForDeviceChanges_ = false;
    std::shared_ptr<void> deviceListener_;
    // What we changed on devices that were gone when it was to be put back; kept in the marker and
    // put back when they return.
    DuckMarkerContents owed_;
    bool watchingForServer_ = false;
    bool serverWasAvailable_ = false;
    // What is being changed right now, in the marker before the device is touched.
    DuckMarkerContents inFlight_;
    // Last, so it goes first: its thread ends and delayed work not yet due is dropped before the rest.
    tavro::SerialQueue queue_{"hushkeeper.suppressor"};
};

double systemUptime();

}  // namespace hushkeeper
