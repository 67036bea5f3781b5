#pragma once
// Voice cloning: a short recording becomes conditioning frames through the Mimi encoder,
// optionally re-projected into the pack's conditioning space; cloned voices as raw float files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "tts/pockettts/PocketTtsVoiceData.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith::PocketTtsVoiceCloner {

inline constexpr std::int64_t sampleRate = 24000;
inline constexpr std::int64_t frameSize = 1920;
inline constexpr std::int64_t encoderInputSamples = 240000;
inline constexpr std::int64_t maxVoiceFrames = 125;
inline constexpr double minDurationSeconds = 1.0;
inline constexpr double maxDurationSeconds = 10.0;

// Two 1024 x 32 row-major matrices: the shared encoder's pseudo-inverse back to the latent, and
// the pack's projection from the latent.
struct SpeakerProjection {
    std::vector<float> encoderRecoverPinv;
    std::vector<float> targetProj;
};

// Errors are PocketTTSError.processingFailed unless the platform's own error passes through.
PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile, const platform::coreml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection);
PocketTtsVoiceData cloneVoice(const std::vector<float>& samples, const platform::coreml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection);

// The file as 24 kHz mono samples.
std::vector<float> loadAudio(const std::filesystem::path& audioFile);

// frames x 1024 values re-projected through the rank-32 latent.
std::vector<float> reproject(const std::vector<float>& conditioning, std::int64_t frames,
                             const SpeakerProjection& projection);

void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
PocketTtsVoiceData loadVoice(const std::filesystem::path& file);

}  // namespace vocalith::PocketTtsVoiceCloner
