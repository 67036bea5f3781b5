#pragma once
// Everything the Kokoro engine loads from disk for one language variant: the seven stage models,
// the vocabulary, the voice packs, and the language pipelines that need downloaded assets. Files
// come from KokoroAneResourceDownloader; the store loads, caches and logs. Operations run one at
// a time.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/AppLogger.hpp"
#include "tts/g2p/MandarinCustomLexicon.hpp"
#include "tts/kokoro/KokoroAneComputeUnits.hpp"
#include "tts/kokoro/KokoroAneLexicon.hpp"
#include "tts/kokoro/KokoroAneVariant.hpp"
#include "tts/kokoro/KokoroAneVocab.hpp"
#include "tts/kokoro/KokoroAneVoicePack.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

class FrenchG2P;
class JapaneseG2P;
class MandarinG2P;
class MandarinG2pwModel;

class KokoroAneModelStore {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    KokoroAneModelStore(std::optional<std::filesystem::path> directory, KokoroAneComputeUnits computeUnits,
                        KokoroAneVariant variant);
    ~KokoroAneModelStore();
    KokoroAneModelStore(const KokoroAneModelStore&) = delete;
    KokoroAneModelStore& operator=(const KokoroAneModelStore&) = delete;

    // The stage models, the vocabulary and the variant's default voice. Nothing is committed when
    // a model or the vocabulary fails; a failing default voice is thrown after the commit.
    void loadIfNeeded();
    bool isLoaded() const;
    // Throw KokoroAneError (modelNotLoaded) before loading.
    std::shared_ptr<platform::coreml::MLModel> model(KokoroAneStage stage) const;
    std::shared_ptr<const KokoroAneVocab> vocabulary() const;
    std::shared_ptr<const KokoroAneVoicePack> voicePack(const std::string& voice);
    void cleanup();

    // Language pipelines, built on first request on a store of the matching variant.
    std::shared_ptr<const MandarinG2P> mandarinG2PPipeline();
    std::shared_ptr<JapaneseG2P> japaneseG2PPipeline();
    std::shared_ptr<FrenchG2P> frenchG2PPipeline();
    // Never throws: the empty lexicon while the file is unavailable, retried after 300 seconds.
    std::shared_ptr<const KokoroAneLexicon> spanishLexicon();
    // Taken by the next Mandarin pipeline request: a built pipeline is replaced by one with the
    // lexicon, never changed.
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    MandarinCustomLexicon mandarinCustomLexicon() const;

    KokoroAneVariant variant() const { return variant_; }
    const KokoroAneComputeUnits& computeUnits() const { return computeUnits_; }
    std::optional<std::filesystem::path> repoDirectory() const;
    // For tests of the Spanish hold-off.
    void setClock(Clock clock);

private:
    std::shared_ptr<const KokoroAneVoicePack> voicePackLocked(const std::string& voice);
    std::shared_ptr<MandarinG2pwModel> loadG2pwIfAvailable(const std::filesystem::path& repoDirectory) const;
    std::chrono::steady_clock::time_point now() const;

    mutable std::recursive_mutex mutex_;
    AppLogger logger_;
    std::map<KokoroAneStage, std::shared_ptr<platform::coreml::MLModel>> models_;
    std::shared_ptr<const KokoroAneVocab> vocab_;
    std::map<std::string, std::shared_ptr<const KokoroAneVoicePack>> voicePacks_;
    std::optional<std::filesystem::path> repoDirectory_;
    const std::optional<std::filesystem::path> directory_;
    const KokoroAneComputeUnits computeUnits_;
    const KokoroAneVariant variant_;

    std::shared_ptr<const MandarinG2P> mandarinG2P_;
    std::shared_ptr<JapaneseG2P> japaneseG2P_;
    std::shared_ptr<FrenchG2P> frenchG2P_;
    std::shared_ptr<const KokoroAneLexicon> spanishLexiconCache_;
    std::optional<std::chrono::steady_clock::time_point> spanishLexiconRetryAfter_;
    MandarinCustomLexicon mandarinCustomLexicon_;
    Clock clock_;
};

}  // namespace vocalith
