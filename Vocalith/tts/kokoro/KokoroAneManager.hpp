#pragma once
// The entry point of Kokoro synthesis: text (or a ready phoneme string) in one of five languages
// to 24 kHz mono audio, as a WAV file image or as a detailed result. It normalises the text,
// obtains phonemes from the variant's front end, encodes them, picks the voice's style row and runs
// the seven stages. Nothing splits long input: over 510 phoneme symbols or 2000 frames fails.
// Operations run one at a time.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/AppLogger.hpp"
#include "tts/g2p/MandarinCustomLexicon.hpp"
#include "tts/kokoro/KokoroAneComputeUnits.hpp"
#include "tts/kokoro/KokoroAneConstants.hpp"
#include "tts/kokoro/KokoroAneSynthesisResult.hpp"
#include "tts/kokoro/KokoroAneVariant.hpp"

namespace vocalith {

class KokoroAneModelStore;
class LexiconAssetCache;
struct KokoroAneEnglishPhonemizer;

class KokoroAneManager {
public:
    using Voice = std::optional<std::string>;

    // With a store, the folder and compute units are not used. Nothing is loaded here.
    explicit KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> defaultVoice = std::nullopt,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              KokoroAneComputeUnits computeUnits = KokoroAneComputeUnits::defaultUnits(),
                              std::shared_ptr<KokoroAneModelStore> modelStore = nullptr);
    ~KokoroAneManager();
    KokoroAneManager(const KokoroAneManager&) = delete;
    KokoroAneManager& operator=(const KokoroAneManager&) = delete;

    void initialize(const std::optional<std::set<std::string>>& preloadVoices = std::nullopt);
    bool isAvailable() const;
    void setDefaultVoice(std::string voice);
    void setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon);
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    void cleanup();

    std::vector<std::uint8_t> synthesize(const std::string& text, const Voice& voice = std::nullopt,
                                         float speed = KokoroAneConstants::defaultSpeed);
    KokoroAneSynthesisResult synthesizeDetailed(const std::string& text, const Voice& voice = std::nullopt,
                                                float speed = KokoroAneConstants::defaultSpeed);
    std::vector<std::uint8_t> synthesizeFromPhonemes(const std::string& phonemes, const Voice& voice = std::nullopt,
                                                     float speed = KokoroAneConstants::defaultSpeed);
    KokoroAneSynthesisResult synthesizeFromPhonemesDetailed(const std::string& phonemes,
                                                            const Voice& voice = std::nullopt,
                                                            float speed = KokoroAneConstants::defaultSpeed);
    std::string phonemes(const std::string& text);

    // Text the Japanese front end takes as a finished phoneme string (IPA, Latin, punctuation).
    static bool looksLikePrecomputedJapaneseIPA(const std::string& text);
    // The system builds whose math library is known to crash the stages now and then.
    static bool hasKnownBnnsCrash(int majorVersion, int minorVersion);

    KokoroAneVariant variant() const { return variant_; }
    std::string defaultVoice() const;
    const std::shared_ptr<KokoroAneModelStore>& store() const { return store_; }

private:
    struct Frontend {
        std::optional<std::string> normalizedText;
        std::string phonemes;
    };

    Frontend resolveFrontend(const std::string& text);
    Frontend englishFrontend(const std::string& text);
    std::shared_ptr<const KokoroAneEnglishPhonemizer> ensureEnglishPhonemizer();
    KokoroAneSynthesisResult runChain(const std::string& phonemes, std::optional<std::string> normalizedText,
                                      const Voice& voice, float speed);
    static std::vector<std::uint8_t> wav(const KokoroAneSynthesisResult& result);
    static void nonEmpty(const std::string& phonemes, const std::string& text);

    using Lock = std::lock_guard<std::mutex>;
    mutable std::mutex mutex_;
    AppLogger logger_;
    std::shared_ptr<KokoroAneModelStore> store_;
    const KokoroAneVariant variant_;
    std::string defaultVoice_;
    std::shared_ptr<const KokoroAneEnglishPhonemizer> englishPhonemizer_;
    std::unordered_map<std::string, std::string> englishCustomLexicon_;
    std::unique_ptr<LexiconAssetCache> englishLexiconCache_;
};

}  // namespace vocalith
