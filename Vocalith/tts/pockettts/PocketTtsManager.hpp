#pragma once
// The engine's public entry: one manager per language pack; initialize once, then synthesize
// in a named or cloned voice (WAV data, a detailed result, a frame stream, a file or a session),
// and clone voices. Owns one model store for its life and binds it around every call.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/AppLogger.hpp"
#include "tts/pockettts/PocketTtsComputeUnits.hpp"
#include "tts/pockettts/PocketTtsConstants.hpp"
#include "tts/pockettts/PocketTtsFrameGeneration.hpp"
#include "tts/pockettts/PocketTtsFrameStream.hpp"
#include "tts/pockettts/PocketTtsLanguage.hpp"
#include "tts/pockettts/PocketTtsModelPlacement.hpp"
#include "tts/pockettts/PocketTtsPrecision.hpp"
#include "tts/pockettts/PocketTtsStateModels.hpp"
#include "tts/pockettts/PocketTtsVoiceData.hpp"

namespace vocalith {

class PocketTtsModelStore;
class PocketTtsSession;

class PocketTtsManager {
public:
    using SynthesisResult = PocketTtsSynthesizer::SynthesisResult;
    static constexpr float defaultTemperature = PocketTtsConstants::temperature;
    static constexpr int defaultMaxTokens = static_cast<int>(PocketTtsConstants::maxTokensPerChunk);

    explicit PocketTtsManager(std::string defaultVoice = std::string(PocketTtsConstants::defaultVoice),
                              PocketTtsLanguage language = PocketTtsLanguage::english,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu,
                              PocketTtsComputeUnits computeUnits = PocketTtsComputeUnits::defaultUnits(),
                              PocketTtsStateModelLoader stateModelLoader = {});
    ~PocketTtsManager();

    PocketTtsLanguage language() const { return language_; }
    bool isAvailable() const;

    void initialize();
    std::vector<std::uint8_t> synthesize(const std::string& text, std::optional<std::string> voice = std::nullopt,
                                         float temperature = defaultTemperature, bool deEss = false,
                                         int maxTokensPerChunk = defaultMaxTokens);
    std::vector<std::uint8_t> synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                         float temperature = defaultTemperature, bool deEss = false,
                                         int maxTokensPerChunk = defaultMaxTokens);
    SynthesisResult synthesizeDetailed(const std::string& text, std::optional<std::string> voice = std::nullopt,
                                       float temperature = defaultTemperature, bool deEss = false,
                                       int maxTokensPerChunk = defaultMaxTokens);
    PocketTtsFrameStream synthesizeStreaming(const std::string& text, std::optional<std::string> voice = std::nullopt,
                                             float temperature = defaultTemperature,
                                             int maxTokensPerChunk = defaultMaxTokens);
    PocketTtsFrameStream synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                             float temperature = defaultTemperature,
                                             int maxTokensPerChunk = defaultMaxTokens);
    std::shared_ptr<PocketTtsSession> makeSession(std::optional<std::string> voice = std::nullopt,
                                                  float temperature = defaultTemperature,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData,
                                                  float temperature = defaultTemperature,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    // The target is replaced only by a whole new file; a failed synthesis leaves it as it was.
    void synthesizeToFile(const std::string& text, const std::filesystem::path& outputURL,
                          std::optional<std::string> voice = std::nullopt, float temperature = defaultTemperature,
                          bool deEss = false, int maxTokensPerChunk = defaultMaxTokens);
    void setDefaultVoice(std::string voice);
    void cleanup();

    bool isVoiceCloningAvailable() const;
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile);
    PocketTtsVoiceData cloneVoice(const std::vector<float>& samples);
    void saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& to);
    PocketTtsVoiceData cloneVoiceToFile(const std::filesystem::path& audioFile, const std::filesystem::path& to);
    PocketTtsVoiceData loadClonedVoice(const std::filesystem::path& from);

    const std::shared_ptr<PocketTtsModelStore>& modelStore() const { return modelStore_; }

private:
    std::string preamble(const std::optional<std::string>& voice) const;

    AppLogger logger_;
    std::shared_ptr<PocketTtsModelStore> modelStore_;
    std::string defaultVoice_;
    bool isInitialized_ = false;
    PocketTtsLanguage language_;
    mutable std::mutex mutex_;
};

}  // namespace vocalith
