#include "tts/luxtts/LuxTtsManager.hpp"

#include "models/SynthesisModelNames.hpp"
#include "runtime/AudioConverter.hpp"
#include "tavro/InputFile.hpp"
#include "tts/luxtts/LuxTtsConstants.hpp"
#include "tts/luxtts/LuxTtsError.hpp"
#include "tts/luxtts/LuxTtsG2p.hpp"
#include "tts/luxtts/LuxTtsModelStore.hpp"

namespace vocalith {

namespace fs = std::filesystem;

LuxTtsManager::LuxTtsManager(std::optional<fs::path> directory, std::optional<std::string> variant,
                             std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride)
    : logger_("LuxTtsManager"),
      directory_(std::move(directory)),
      variant_(variant ? std::move(*variant) : ModelNames::LuxTts::defaultVariant()),
      computeUnitsOverride_(computeUnitsOverride) {}

LuxTtsManager::~LuxTtsManager() = default;

std::unique_ptr<LuxTtsManager> LuxTtsManager::downloadAndCreate(
    std::optional<fs::path> cacheDirectory, std::optional<std::string> variant,
    std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride) {
    auto manager = std::make_unique<LuxTtsManager>(std::move(cacheDirectory), std::move(variant), computeUnitsOverride);
    manager->initialize();
    return manager;
}

bool LuxTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_.has_value();
}

void LuxTtsManager::initialize(const ProgressHandler& progressHandler) {
    {
        std::lock_guard lock(mutex_);
        if (synthesizer_) return;
    }
    // Loading runs without the manager's lock; a store that fails part-way is dropped here.
    auto store = std::make_shared<LuxTtsModelStore>(directory_, variant_, computeUnitsOverride_);
    store->loadIfNeeded(progressHandler);
    std::lock_guard lock(mutex_);
    store_ = store;
    synthesizer_.emplace(AppLogger("LuxTtsSynthesizer"), store);
    logger_.info("LuxTTS ready (variant: " + variant_ + ")");
}

std::shared_ptr<const LuxTtsG2p> LuxTtsManager::englishG2pLocked() {
    if (!g2p_) g2p_ = std::make_shared<const LuxTtsG2p>();
    return g2p_;
}

std::shared_ptr<const LuxTtsG2p> LuxTtsManager::englishG2p() {
    std::lock_guard lock(mutex_);
    return englishG2pLocked();
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(const std::string& text, const fs::path& promptAudio,
                                                const std::string& promptText, float speed, std::uint64_t seed) {
    std::string phonemes, promptPhonemes;
    {
        std::lock_guard lock(mutex_);
        if (!store_) throw LuxTtsError::notInitialized();
        const auto g2p = englishG2pLocked();
        phonemes = g2p->phonemize(text);
        promptPhonemes = g2p->phonemize(promptText);
    }
    return synthesizePhonemes(phonemes, promptAudio, promptPhonemes, speed, seed);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizePhonemes(const std::string& phonemes, const fs::path& promptAudio,
                                                        const std::string& promptPhonemes, float speed,
                                                        std::uint64_t seed) {
    std::vector<std::int64_t> ids, promptIds;
    {
        std::lock_guard lock(mutex_);
        if (!store_) throw LuxTtsError::notInitialized();
        const LuxTtsTokenizer tokenizer = store_->tokenizer();  // notInitialized when it holds none
        ids = tokenizer.tokenIds(phonemes);
        promptIds = tokenizer.tokenIds(promptPhonemes);
    }
    return synthesizeTokenIds(ids, promptAudio, promptIds, speed, seed);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeTokenIds(const std::vector<std::int64_t>& tokenIds,
                                                        const fs::path& promptAudio,
                                                        const std::vector<std::int64_t>& promptTokenIds, float speed,
                                                        std::uint64_t seed) {
    std::optional<LuxTtsSynthesizer> synthesizer;
    std::vector<float> samples;
    {
        std::lock_guard lock(mutex_);
        if (!synthesizer_) throw LuxTtsError::notInitialized();
        synthesizer = synthesizer_;
        try {
            samples = AudioConverter(static_cast<double>(LuxTtsConstants::melSampleRate), false)
                          .resampleAudioFile(promptAudio);
        } catch (const std::exception& e) {
            throw LuxTtsError::invalidPromptAudio(tavro::aboutFile(promptAudio, e.what()));
        }
    }
    // The synthesis keeps the synthesizer it started with, even if `cleanup` runs meanwhile.
    return synthesizer->synthesize(promptTokenIds, tokenIds, samples, speed, seed);
}

void LuxTtsManager::cleanup() {
    std::lock_guard lock(mutex_);
    if (store_) store_->unload();
    store_.reset();
    synthesizer_.reset();
}

}  // namespace vocalith
