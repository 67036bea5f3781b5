#include "tts/kokoro/KokoroAneManager.hpp"

#include <unordered_set>

#include "foundation/ProcessInfo.hpp"
#include "runtime/AudioWAV.hpp"
#include "tts/kokoro/KokoroAneEnglishPhonemizer.hpp"
#include "tts/kokoro/KokoroAneError.hpp"
#include "tts/kokoro/KokoroAneModelStore.hpp"
#include "tts/kokoro/KokoroAneResourceDownloader.hpp"
#include "tts/kokoro/KokoroAneSynthesizer.hpp"
#include "tts/kokoro/KokoroAneVocab.hpp"
#include "tts/textfront/EnglishTextNormalizer.hpp"
#include "tts/textfront/G2PModel.hpp"
#include "tts/textfront/LexiconAssetCache.hpp"
#include "tts/textfront/UnicodeText.hpp"

namespace vocalith {

namespace fs = std::filesystem;


KokoroAneManager::KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> defaultVoice,
                                   std::optional<fs::path> directory, KokoroAneComputeUnits computeUnits,
                                   std::shared_ptr<KokoroAneModelStore> modelStore)
    : logger_("KokoroAneManager"),
      store_(modelStore ? std::move(modelStore)
                        : std::make_shared<KokoroAneModelStore>(std::move(directory), computeUnits, variant)),
      variant_(variant),
      defaultVoice_(defaultVoice ? std::move(*defaultVoice) : std::string(vocalith::defaultVoice(variant))),
      englishLexiconCache_(std::make_unique<LexiconAssetCache>()) {}

KokoroAneManager::~KokoroAneManager() = default;

bool KokoroAneManager::hasKnownBnnsCrash(int majorVersion, int minorVersion) {
    return majorVersion == 26 && (minorVersion == 4 || minorVersion == 5);
}

void KokoroAneManager::initialize(const std::optional<std::set<std::string>>& preloadVoices) {
    Lock lock(mutex_);
    namespace pi = platform::foundation::ProcessInfo;
    if (hasKnownBnnsCrash(pi::operatingSystemMajorVersion(), pi::operatingSystemMinorVersion()))
        logger_.warning(
            "This OS build has a known Apple BNNS bug that can intermittently crash Kokoro synthesis (EXC_BAD_ACCESS "
            "in libBNNS) regardless of compute-unit routing. macOS 26.6 fixes it; on iOS the 26.6 line still crashes.");
    store_->loadIfNeeded();
    switch (variant_) {
        case KokoroAneVariant::english:
            KokoroAneResourceDownloader::ensureG2PAssets(std::nullopt);
            G2PModel::shared().ensureModelsAvailable();
            KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt);
            break;
        case KokoroAneVariant::spanish: store_->spanishLexicon(); break;
        case KokoroAneVariant::french:
            store_->frenchG2PPipeline();
            KokoroAneResourceDownloader::ensureMultilingualG2PAssets(std::nullopt);
            break;
        case KokoroAneVariant::mandarin:
        case KokoroAneVariant::japanese: break;
    }
    if (preloadVoices)
        for (const auto& voice : *preloadVoices) store_->voicePack(voice);
}

bool KokoroAneManager::isAvailable() const { return store_->isLoaded(); }

void KokoroAneManager::setDefaultVoice(std::string voice) {
    Lock lock(mutex_);
    defaultVoice_ = std::move(voice);
}

std::string KokoroAneManager::defaultVoice() const {
    Lock lock(mutex_);
    return defaultVoice_;
}

void KokoroAneManager::setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon) {
    Lock lock(mutex_);
    englishCustomLexicon_ = std::move(lexicon);
    englishPhonemizer_.reset();
}

void KokoroAneManager::cleanup() {
    Lock lock(mutex_);
    store_->cleanup();
    englishPhonemizer_.reset();
}

std::vector<std::uint8_t> KokoroAneManager::synthesize(const std::string& text, const Voice& voice, float speed) {
    Lock lock(mutex_);
    auto frontend = resolveFrontend(text);
    return wav(runChain(frontend.phonemes, std::move(frontend.normalizedText), voice, speed));
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeDetailed(const std::string& text, const Voice& voice, float speed) {
    Lock lock(mutex_);
    auto frontend = resolveFrontend(text);
    return runChain(frontend.phonemes, std::move(frontend.normalizedText), voice, speed);
}

std::vector<std::uint8_t> KokoroAneManager::synthesizeFromPhonemes(const std::string& phonemes, const Voice& voice,
                                                                   float speed) {
    Lock lock(mutex_);
    return wav(runChain(phonemes, std::nullopt, voice, speed));
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeFromPhonemesDetailed(const std::string& phonemes,
                                                                          const Voice& voice, float speed) {
    Lock lock(mutex_);
    return runChain(phonemes, std::nullopt, voice, speed);
}

std::string KokoroAneManager::phonemes(const std::string& text) {
    Lock lock(mutex_);
    return resolveFrontend(text).phonemes;
}

std::vector<std::uint8_t> KokoroAneManager::wav(const KokoroAneSynthesisResult& result) {
    try {
        return AudioWAV::data(result.samples, result.sampleRate, false);
    } catch (const std::exception& e) {
        throw KokoroAneError::audioConversionFailed(e.what());
    }
}

KokoroAneSynthesisResult KokoroAneManager::runChain(const std::string& phonemes,
                                                    std::optional<std::string> normalizedText, const Voice& voice,
                                                    float speed) {
    store_->loadIfNeeded();
    const auto vocab = store_->vocabulary();
    const auto pack = store_->voicePack(voice ? *voice : defaultVoice_);
    const auto ids = vocab->encode(phonemes);
    const auto [styleS, styleTimbre] = pack->slice(static_cast<std::int64_t>(KokoroAneVocab::phonemeLength(phonemes)));
    auto result = KokoroAneSynthesizer::synthesize(ids, styleS, styleTimbre, speed, *store_);
    result.normalizedText = std::move(normalizedText);
    result.phonemes = phonemes;
    return result;
}

KokoroAneManager::Frontend KokoroAneManager::englishFrontend(const std::string& text) {
    const std::string normalized = EnglishTextNormalizer::normalizeForFrontend(text);
    const auto phonemizer = ensureEnglishPhonemizer();
    const auto fallback = [](const std::string& word) { return G2PModel::shared().phonemize(word); };
    return {normalized, phonemizer->phonemize(normalized, fallback)};
}

std::shared_ptr<const KokoroAneEnglishPhonemizer> KokoroAneManager::ensureEnglishPhonemizer() {
    if (englishPhonemizer_) return englishPhonemizer_;
    const auto bare = [this](std::unordered_set<std::string> punctuation) {
        auto p = std::make_shared<KokoroAneEnglishPhonemizer>();
        p->customLexicon = englishCustomLexicon_;
        p->allowedPunctuation = std::move(punctuation);
        return std::shared_ptr<const KokoroAneEnglishPhonemizer>(std::move(p));
    };
    std::shared_ptr<const KokoroAneVocab> vocab;
    try {
        store_->loadIfNeeded();
        vocab = store_->vocabulary();
    } catch (const std::exception& e) {
        logger_.warning(std::string("English lexicon unavailable (") + e.what() + "); using BART G2P only");
        return bare({});
    }
    std::unordered_set<std::string> punctuation;
    std::unordered_set<std::string> tokens;
    for (const auto& [symbol, id] : vocab->map) {
        tokens.insert(symbol);
        if (!UnicodeText::isLetter(symbol) && !UnicodeText::isNumeric(symbol) && !UnicodeText::isWhitespace(symbol))
            punctuation.insert(symbol);
    }
    const auto lexiconFile = KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt);
    if (!lexiconFile) return bare(punctuation);
    try {
        englishLexiconCache_->ensureLoaded(lexiconFile->parent_path(), tokens);
    } catch (const std::exception& e) {
        logger_.warning(std::string("English lexicon unavailable (") + e.what() + "); using BART G2P only");
        return bare(punctuation);
    }
    auto lexicons = englishLexiconCache_->lexicons();
    auto p = std::make_shared<KokoroAneEnglishPhonemizer>();
    p->wordToPhonemes = std::move(lexicons.word);
    p->caseSensitiveWordToPhonemes = std::move(lexicons.caseSensitive);
    p->customLexicon = englishCustomLexicon_;
    p->allowedPunctuation = std::move(punctuation);
    englishPhonemizer_ = std::move(p);
    return englishPhonemizer_;
}

}  // namespace vocalith
