#include "tts/inflect/InflectManager.hpp"

#include <unordered_set>

#include "tts/inflect/InflectError.hpp"
#include "tts/inflect/InflectModelStore.hpp"
#include "tts/inflect/InflectSymbols.hpp"
#include "tts/inflect/InflectSynthesizer.hpp"
#include "tts/styletts2/StyleTTS2Phonemizer.hpp"
#include "tts/styletts2/StyleTTS2ResourceDownloader.hpp"
#include "tts/textfront/LexiconAssetCache.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

InflectManager::InflectManager(InflectVariant variant, std::optional<fs::path> directory, MLComputeUnits computeUnits,
                               float noiseScale, float speed)
    : logger_("InflectManager"),
      variant_(variant),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      noiseScale_(noiseScale),
      speed_(speed) {}

InflectManager::~InflectManager() = default;

std::unique_ptr<InflectManager> InflectManager::downloadAndCreate(InflectVariant variant,
                                                                  std::optional<fs::path> directory,
                                                                  MLComputeUnits computeUnits) {
    auto manager = std::make_unique<InflectManager>(variant, std::move(directory), computeUnits,
                                                    InflectConstants::defaultNoiseScale, InflectConstants::defaultSpeed);
    manager->initialize();
    return manager;
}

bool InflectManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

void InflectManager::initialize() {
    std::lock_guard lock(mutex_);
    if (synthesizer_) return;
    auto store = std::make_shared<InflectModelStore>(variant_, directory_, computeUnits_);
    store->loadIfNeeded();

    // Apart from StyleTTS2Manager's loading: there a failed lexicon falls back to G2P, here it fails.
    // Without the front end, text synthesis would quietly speak nothing useful: fail instead.
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    try {
        const fs::path kokoroDirectory = StyleTTS2ResourceDownloader::ensureEnglishFrontEnd(directory_);
        const auto& texts = InflectSymbols::symbolTexts();
        const std::unordered_set<std::string> allowed(texts.begin(), texts.end());
        LexiconAssetCache lexicon;
        lexicon.ensureLoaded(kokoroDirectory, allowed);
        auto tables = lexicon.lexicons();
        const std::size_t entries = tables.word.size();
        phonemizer = std::make_shared<const StyleTTS2Phonemizer>(std::move(tables.word), std::move(tables.caseSensitive));
        logger_.info("Inflect " + std::string(rawValue(variant_)) + " ready \u2014 lexicon " + std::to_string(entries) +
                     " entries, compute " + std::string(platform::coreml::computeUnitsName(computeUnits_)));
    } catch (const std::exception& error) {
        logger_.warning(std::string("English frontend load failed (") + error.what() + "); Inflect " +
                        std::string(rawValue(variant_)) + " stays uninitialized");
        store->unload();
        throw;
    }
    store_ = store;
    synthesizer_ = std::make_shared<const InflectSynthesizer>(InflectSynthesizer{store, variant_});
    phonemizer_ = std::move(phonemizer);
}

std::vector<float> InflectManager::synthesize(const std::string& text, std::uint64_t noiseSeed) {
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    {
        std::lock_guard lock(mutex_);
        phonemizer = phonemizer_;
    }
    if (!phonemizer) throw InflectError::notInitialized();
    std::string phonemes;
    try {
        phonemes = phonemizer->phonemize(text);
    } catch (const std::exception& error) {
        throw InflectError::phonemizationFailed(error.what());
    }
    return synthesizeIpa(phonemes, noiseSeed);
}

std::vector<float> InflectManager::synthesizeIpa(const std::string& ipa, std::uint64_t noiseSeed) {
    std::shared_ptr<const InflectSynthesizer> synthesizer;
    {
        std::lock_guard lock(mutex_);
        synthesizer = synthesizer_;
    }
    if (!synthesizer) throw InflectError::notInitialized();
    // Counted in scalars, the units of the ids, so a chunk never outgrows the encoder.
    const std::vector<std::string> chunks = InflectSymbols::chunk(ipa, InflectConstants::maxPhonemeChunkChars);
    if (chunks.empty()) throw InflectError::inputProcessingFailed("no speakable phonemes in input");
    std::vector<float> samples;
    bool produced = false;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::vector<std::int32_t> ids = InflectSymbols::intersperse(InflectSymbols::sequence(chunks[i]));
        if (ids.size() <= 1) continue;
        if (i > 0) samples.insert(samples.end(), static_cast<std::size_t>(pauseSamples(chunks[i - 1])), 0.0f);
        const std::vector<float> piece = synthesizer->synthesize(ids, noiseScale_, speed_, noiseSeed + i);
        produced = produced || !piece.empty();
        samples.insert(samples.end(), piece.begin(), piece.end());
    }
    if (!produced) throw InflectError::inputProcessingFailed("synthesis produced no audio");
    return samples;
}

void InflectManager::cleanup() {
    std::lock_guard lock(mutex_);
    if (store_) store_->unload();
    store_.reset();
    synthesizer_.reset();
    phonemizer_.reset();
}

int InflectManager::pauseSamples(const std::string& chunk) {
    std::size_t end = chunk.size();
    while (end > 0 && (chunk[end - 1] == ' ' || chunk[end - 1] == '\t')) --end;
    if (end == 0) return 1920;
    switch (chunk[end - 1]) {
        case '?': return 6720;
        case '!': return 5760;
        case '.': return 5280;
        case ';': return 3840;
        case ':': return 3120;
        case ',': return 2160;
        default: return 1920;
    }
}

}  // namespace vocalith
