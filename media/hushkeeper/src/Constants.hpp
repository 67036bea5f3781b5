#pragma once
// Values every part of hushkeeper reads; fixed for the life of the process.
#include <cstdint>

namespace hushkeeper {

inline constexpr int mediaRemotePlayCommand = 0;
inline constexpr int mediaRemotePauseCommand = 1;
inline constexpr std::int32_t mediaKeyPlayPauseUsage = 16;
inline constexpr double adapterTimeout = 4.0;
inline constexpr double commandSettleDelay = 0.35;
inline constexpr double firstConfirmWindow = 0.8;
inline constexpr double secondConfirmWindow = 0.6;
inline constexpr double emptyPayloadSettleDelay = 0.25;
inline constexpr const char* appStateMarker = "__TAVRO_APPSTATE__";
inline constexpr std::uint32_t appStatePollInterval = 60000;
inline constexpr float duckedVolumeFraction = 0.3f;
inline constexpr float duckedVolumeFloor = 0.0625f;
inline constexpr float duckLevelRangeLower = 0.05f;
inline constexpr float duckLevelRangeUpper = 0.9f;
inline constexpr int duckRampSteps = 10;
inline constexpr std::uint32_t duckRampStepInterval = 25000;
inline constexpr double duckRestoreGrace = 1.5;
// How often a suppressor that owes a device a restore looks for an audio server that was not there.
inline constexpr double serverWatchInterval = 0.5;
inline constexpr float duckLevelTolerance = 0.015f;
inline constexpr float duckReadbackTolerance = 0.07f;

}  // namespace hushkeeper
