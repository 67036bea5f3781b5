#pragma once
// Entry point of the Inflect engine: one model variant, English text or IPA in, mono samples at
// 24000 Hz out. initialize() loads the encoder and the English front end; synthesis before it
// (or after cleanup()) fails with notInitialized.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "coreml/MLModelConfiguration.hpp"
#include "runtime/AppLogger.hpp"
#include "tts/inflect/InflectConstants.hpp"
#include "tts/inflect/InflectVariant.hpp"

namespace vocalith {

class InflectModelStore;
struct InflectSynthesizer;
struct StyleTTS2Phonemizer;

class InflectManager {
public:
    InflectManager(InflectVariant variant = InflectVariant::micro,
                   std::optional<std::filesystem::path> directory = std::nullopt,
                   platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::all,
                   float noiseScale = InflectConstants::defaultNoiseScale,
                   float speed = InflectConstants::defaultSpeed);
    ~InflectManager();
    InflectManager(const InflectManager&) = delete;
    InflectManager& operator=(const InflectManager&) = delete;

    // A manager with the default noise scale and speed, initialized.
    static std::unique_ptr<InflectManager> downloadAndCreate(
        InflectVariant variant, std::optional<std::filesystem::path> directory = std::nullopt,
        platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::all);

    // Loads the models and the English front end; does nothing once ready. Any failure, the front
    // end's included, is thrown and leaves the manager uninitialized.
    void initialize();
    std::vector<float> synthesize(const std::string& text, std::uint64_t noiseSeed);
    std::vector<float> synthesizeIpa(const std::string& ipa, std::uint64_t noiseSeed);
    // Drops the loaded models and the front end.
    void cleanup();

    int sampleRate() const { return InflectConstants::sampleRate; }
    bool isAvailable() const;

private:
    static int pauseSamples(const std::string& chunk);

    AppLogger logger_;
    InflectVariant variant_;
    std::optional<std::filesystem::path> directory_;
    platform::coreml::MLComputeUnits computeUnits_;
    float noiseScale_;
    float speed_;
    mutable std::mutex mutex_;
    std::shared_ptr<InflectModelStore> store_;
    std::shared_ptr<const InflectSynthesizer> synthesizer_;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer_;
};

}  // namespace vocalith
