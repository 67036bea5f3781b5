#pragma once
// The LuxTTS engine's entry point: voice-prompted English speech at 48 kHz. `initialize` downloads
// and loads the models once; requests come as text with the prompt's transcript, as phoneme
// strings, or as token ids, and all end in the synthesizer. State changes are serialised on one
// lock; loading and synthesis run outside it, so the manager keeps serving meanwhile.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "coreml/MLModelConfiguration.hpp"
#include "models/DownloadProgress.hpp"
#include "runtime/AppLogger.hpp"
#include "tts/luxtts/LuxTtsSynthesizer.hpp"

namespace vocalith {

class LuxTtsG2p;
class LuxTtsModelStore;

class LuxTtsManager {
public:
    // No directory: the synthesis cache. The variant defaults to VOCALITH_LUXTTS_VARIANT
    // ("gpu" or "ane"), else "gpu".
    explicit LuxTtsManager(std::optional<std::filesystem::path> directory = std::nullopt,
                           std::optional<std::string> variant = std::nullopt,
                           std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride = std::nullopt);
    ~LuxTtsManager();
    LuxTtsManager(const LuxTtsManager&) = delete;
    LuxTtsManager& operator=(const LuxTtsManager&) = delete;

    // A manager that has run `initialize`; its error is passed on.
    static std::unique_ptr<LuxTtsManager> downloadAndCreate(
        std::optional<std::filesystem::path> cacheDirectory = std::nullopt, std::optional<std::string> variant = std::nullopt,
        std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride = std::nullopt);

    bool isAvailable() const;
    const std::string& variant() const { return variant_; }

    void initialize(const ProgressHandler& progressHandler = {});

    // `promptAudio` is a recording of the voice to imitate, `promptText` what is said in it.
    LuxTtsSynthesisResult synthesize(const std::string& text, const std::filesystem::path& promptAudio,
                                     const std::string& promptText, float speed, std::uint64_t seed);
    // Phoneme strings in the tokenizer's symbols.
    LuxTtsSynthesisResult synthesizePhonemes(const std::string& phonemes, const std::filesystem::path& promptAudio,
                                             const std::string& promptPhonemes, float speed, std::uint64_t seed);
    LuxTtsSynthesisResult synthesizeTokenIds(const std::vector<std::int64_t>& tokenIds,
                                             const std::filesystem::path& promptAudio,
                                             const std::vector<std::int64_t>& promptTokenIds, float speed,
                                             std::uint64_t seed);

    // The manager's converter, created on first use and kept across `cleanup`.
    std::shared_ptr<const LuxTtsG2p> englishG2p();

    // Releases the models; a later `initialize` loads again.
    void cleanup();

private:
    std::shared_ptr<const LuxTtsG2p> englishG2pLocked();

    AppLogger logger_;
    std::optional<std::filesystem::path> directory_;
    std::string variant_;
    std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride_;
    mutable std::mutex mutex_;
    std::shared_ptr<LuxTtsModelStore> store_;
    std::optional<LuxTtsSynthesizer> synthesizer_;
    std::shared_ptr<const LuxTtsG2p> g2p_;
};

}  // namespace vocalith
