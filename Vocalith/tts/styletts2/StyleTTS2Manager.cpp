#include "tts/styletts2/StyleTTS2Manager.hpp"

#include <unordered_set>

#include "runtime/AudioConverter.hpp"
#include "tts/styletts2/StyleTTS2Constants.hpp"
#include "tts/styletts2/StyleTTS2Error.hpp"
#include "tts/styletts2/StyleTTS2ModelStore.hpp"
#include "tts/styletts2/StyleTTS2Phonemizer.hpp"
#include "tts/styletts2/StyleTTS2ResourceDownloader.hpp"
#include "tts/styletts2/StyleTTS2Synthesizer.hpp"
#include "tts/styletts2/StyleTTS2TextCleaner.hpp"
#include "tts/textfront/LexiconAssetCache.hpp"
#include "tts/textfront/PhonemeChunker.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : logger_("StyleTTS2Manager"), directory_(std::move(directory)), computeUnits_(computeUnits) {}

StyleTTS2Manager::~StyleTTS2Manager() = default;

std::unique_ptr<StyleTTS2Manager> StyleTTS2Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                      MLComputeUnits computeUnits) {
    auto manager = std::make_unique<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits);
    manager->initialize();
    return manager;
}

bool StyleTTS2Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

void StyleTTS2Manager::initialize() {
    std::lock_guard lock(mutex_);
    if (synthesizer_) return;
    logger_.info(
        "StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. Pass IPA "
        "directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");

    auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_);
    store->loadIfNeeded();
    store_ = store;

    const fs::path kokoroDirectory = StyleTTS2ResourceDownloader::ensureEnglishFrontEnd(directory_);

    std::unordered_set<std::string> allowed(StyleTTS2TextCleaner::symbols().begin(),
                                            StyleTTS2TextCleaner::symbols().end());
    StyleTTS2Phonemizer::WordMap words, caseSensitive;
    try {
        LexiconAssetCache lexicon;
        lexicon.ensureLoaded(kokoroDirectory, allowed);
        auto loaded = lexicon.lexicons();
        words = std::move(loaded.word);
        caseSensitive = std::move(loaded.caseSensitive);
        logger_.info("Loaded Misaki lexicon cache: " + std::to_string(words.size()) + " lower entries, " +
                     std::to_string(caseSensitive.size()) + " case-sensitive entries");
    } catch (const std::exception& error) {
        logger_.warning(std::string("Lexicon cache load failed (") + error.what() + "); falling back to G2P-only path");
        words.clear();
        caseSensitive.clear();
    }

    phonemizer_ = std::make_unique<StyleTTS2Phonemizer>(std::move(words), std::move(caseSensitive));
    melExtractor_ = std::make_unique<StyleTTS2MelExtractor>(
        StyleTTS2Constants::melNFFT, StyleTTS2Constants::melWinLength, StyleTTS2Constants::melHopLength,
        StyleTTS2Constants::melNMels, StyleTTS2Constants::melFilterSampleRate, StyleTTS2Constants::melLogMean,
        StyleTTS2Constants::melLogStd, StyleTTS2Constants::melLogEpsilon);
    synthesizer_ = std::make_shared<StyleTTS2Synthesizer>(store_);
    logger_.info("StyleTTS2 ready (compute units: " + std::string(platform::coreml::computeUnitsName(computeUnits_)) +
                 ")");
}

std::vector<float> StyleTTS2Manager::synthesize(const std::string& text, const fs::path& referenceAudioURL,
                                                float alpha, float beta, std::uint64_t noiseSeed) {
    std::lock_guard lock(mutex_);
    if (!phonemizer_) throw StyleTTS2Error::notInitialized();
    const std::string phonemes = phonemizer_->phonemize(text);
    const auto chunks = PhonemeChunker::chunk(phonemes, static_cast<int>(StyleTTS2Constants::maxPhonemeChunkChars),
                                              PhonemeChunker::defaultBoundaryPunctuation());
    if (chunks.size() > 1) return synthesizeChunked(chunks, referenceAudioURL, alpha, beta, noiseSeed);
    return synthesizeTokens(StyleTTS2TextCleaner::encode(phonemes, true), referenceAudioURL, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesizeChunked(const std::vector<std::string>& chunks,
                                                       const fs::path& referenceAudioURL, float alpha, float beta,
                                                       std::uint64_t noiseSeed) {
    if (!melExtractor_) throw StyleTTS2Error::notInitialized();
    const auto mel = nonEmptyReferenceMel(referenceAudioURL);
    std::vector<float> joined;
    for (const auto& chunk : chunks) {
        const auto ids = StyleTTS2TextCleaner::encode(chunk, true);
        if (!synthesizer_) throw StyleTTS2Error::notInitialized();
        const auto audio = synthesizer_->synthesize(ids, mel.mel, mel.frames, alpha, beta, noiseSeed);
        joined.insert(joined.end(), audio.begin(), audio.end());
    }
    return joined;
}

std::vector<float> StyleTTS2Manager::synthesizeIpa(const std::string& ipa, const fs::path& referenceAudioURL,
                                                   float alpha, float beta, std::uint64_t noiseSeed) {
    std::lock_guard lock(mutex_);
    return synthesizeTokens(StyleTTS2TextCleaner::encode(ipa, true), referenceAudioURL, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                const fs::path& referenceAudioURL, float alpha, float beta,
                                                std::uint64_t noiseSeed) {
    std::lock_guard lock(mutex_);
    return synthesizeTokens(tokenIds, referenceAudioURL, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesizeTokens(const std::vector<std::int32_t>& tokenIds,
                                                      const fs::path& referenceAudioURL, float alpha, float beta,
                                                      std::uint64_t noiseSeed) {
    if (!melExtractor_ || !synthesizer_) throw StyleTTS2Error::notInitialized();
    const auto mel = nonEmptyReferenceMel(referenceAudioURL);
    return synthesizer_->synthesize(tokenIds, mel.mel, mel.frames, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                const std::vector<float>& referenceMel,
                                                std::int64_t referenceMelFrames, float alpha, float beta,
                                                std::uint64_t noiseSeed) {
    std::lock_guard lock(mutex_);
    if (!synthesizer_) throw StyleTTS2Error::notInitialized();
    return synthesizer_->synthesize(tokenIds, referenceMel, referenceMelFrames, alpha, beta, noiseSeed);
}

StyleTTS2MelExtractor::Mel StyleTTS2Manager::referenceMel(const fs::path& url) {
    std::lock_guard lock(mutex_);
    if (!melExtractor_) throw StyleTTS2Error::notInitialized();
    return melExtractor_->compute(loadReferenceAudio(url));
}

StyleTTS2MelExtractor::Mel StyleTTS2Manager::nonEmptyReferenceMel(const fs::path& referenceAudioURL) const {
    auto mel = melExtractor_->compute(loadReferenceAudio(referenceAudioURL));
    if (mel.frames == 0)
        throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + referenceAudioURL.filename().string() +
                                                        " yielded 0 mel frames");
    return mel;
}

std::vector<float> StyleTTS2Manager::loadReferenceAudio(const fs::path& url) {
    try {
        using platform::avfoundation::AVAudioCommonFormat;
        using platform::avfoundation::AVAudioFormat;
        const AudioConverter converter(AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32,
                                                           static_cast<double>(StyleTTS2Constants::sampleRate), 1, false),
                                       false);
        return converter.resampleAudioFile(url);
    } catch (const std::exception& error) {
        throw StyleTTS2Error::unsupportedReferenceAudio(error.what());
    }
}

void StyleTTS2Manager::cleanup() {
    std::lock_guard lock(mutex_);
    if (store_) store_->unload();
    store_.reset();
    phonemizer_.reset();
    melExtractor_.reset();
    synthesizer_.reset();
}

}  // namespace vocalith
