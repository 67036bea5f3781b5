#pragma once
// The entry of the StyleTTS2 engine: prepares models, G2P assets, lexicon, phonemizer, mel
// extractor and synthesizer once, then speaks text, IPA or token ids in the voice of a reference
// recording at 24 kHz. Calls run one at a time.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "coreml/MLModelConfiguration.hpp"
#include "runtime/AppLogger.hpp"
#include "tts/styletts2/StyleTTS2MelExtractor.hpp"

namespace vocalith {

class StyleTTS2ModelStore;
class StyleTTS2Synthesizer;
struct StyleTTS2Phonemizer;

class StyleTTS2Manager {
public:
    // `directory` absent: the synthesis model cache root. Nothing is loaded here.
    explicit StyleTTS2Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                              platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::all);
    ~StyleTTS2Manager();
    StyleTTS2Manager(const StyleTTS2Manager&) = delete;
    StyleTTS2Manager& operator=(const StyleTTS2Manager&) = delete;

    static std::unique_ptr<StyleTTS2Manager> downloadAndCreate(
        std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
        platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::all);

    bool isAvailable() const;
    // Does nothing once ready; a failure leaves the manager not ready.
    void initialize();

    std::vector<float> synthesize(const std::string& text, const std::filesystem::path& referenceAudioURL, float alpha,
                                  float beta, std::uint64_t noiseSeed);
    // IPA as given: no phonemizer, no chunking.
    std::vector<float> synthesizeIpa(const std::string& ipa, const std::filesystem::path& referenceAudioURL,
                                     float alpha, float beta, std::uint64_t noiseSeed);
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds,
                                  const std::filesystem::path& referenceAudioURL, float alpha, float beta,
                                  std::uint64_t noiseSeed);
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                  std::int64_t referenceMelFrames, float alpha, float beta, std::uint64_t noiseSeed);
    // For callers that reuse one reference across many calls.
    StyleTTS2MelExtractor::Mel referenceMel(const std::filesystem::path& url);

    void cleanup();

private:
    std::vector<float> synthesizeChunked(const std::vector<std::string>& chunks,
                                         const std::filesystem::path& referenceAudioURL, float alpha, float beta,
                                         std::uint64_t noiseSeed);
    std::vector<float> synthesizeTokens(const std::vector<std::int32_t>& tokenIds,
                                        const std::filesystem::path& referenceAudioURL, float alpha, float beta,
                                        std::uint64_t noiseSeed);
    StyleTTS2MelExtractor::Mel nonEmptyReferenceMel(const std::filesystem::path& referenceAudioURL) const;
    static std::vector<float> loadReferenceAudio(const std::filesystem::path& url);

    AppLogger logger_;
    std::optional<std::filesystem::path> directory_;
    platform::coreml::MLComputeUnits computeUnits_;
    mutable std::recursive_mutex mutex_;
    std::shared_ptr<StyleTTS2ModelStore> store_;
    std::unique_ptr<StyleTTS2Phonemizer> phonemizer_;
    std::unique_ptr<StyleTTS2MelExtractor> melExtractor_;
    std::shared_ptr<StyleTTS2Synthesizer> synthesizer_;
};

}  // namespace vocalith
