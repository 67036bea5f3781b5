// The language pipelines of KokoroAneModelStore: Mandarin, Japanese and French front ends and the
// Spanish lexicon, each built on first request and kept until cleanup().
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "coreml/MLModel.hpp"
#include "tts/g2p/JapaneseG2P.hpp"
#include "tts/g2p/MandarinBertTokenizer.hpp"
#include "tts/g2p/MandarinG2P.hpp"
#include "tts/g2p/MandarinG2pwModel.hpp"
#include "tts/g2p/MandarinJiebaHmm.hpp"
#include "tts/g2p/MandarinJiebaHmmTables.hpp"
#include "tts/g2p/MandarinPinyinDict.hpp"
#include "tts/g2p/MandarinPolyphoneCatalog.hpp"
#include "tts/kokoro/KokoroAneConstants.hpp"
#include "tts/kokoro/KokoroAneError.hpp"
#include "tts/kokoro/KokoroAneModelStore.hpp"
#include "tts/kokoro/KokoroAneResourceDownloader.hpp"
#include "tts/textfront/FrenchG2P.hpp"
#include "tts/textfront/MultilingualG2PModel.hpp"
#include "runtime/FileContents.hpp"

namespace vocalith {

namespace fs = std::filesystem;
namespace K = KokoroAneConstants;
namespace cm = platform::coreml;
using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

std::vector<std::uint8_t> readBytes(const fs::path& file) {
    const std::string bytes = readFileContents(file, tavro::input_kind::model);
    return {bytes.begin(), bytes.end()};
}

std::string readText(const fs::path& file) {
    const auto bytes = readBytes(file);
    return {bytes.begin(), bytes.end()};
}

}  // namespace

std::shared_ptr<const MandarinG2P> KokoroAneModelStore::mandarinG2PPipeline() {
    Lock lock(mutex_);
    if (mandarinG2P_) return mandarinG2P_;
    if (variant_ != KokoroAneVariant::mandarin)
        throw KokoroAneError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
    if (!repoDirectory_) throw KokoroAneError::modelNotLoaded("Mandarin G2P (repo not initialized)");
    const fs::path repoFolder = *repoDirectory_;
    const fs::path assets = KokoroAneResourceDownloader::ensureMandarinG2P(repoFolder);
    auto singles = MandarinPinyinDict::parseSingles(readBytes(assets / std::string(K::g2pPinyinSingleFile)));
    auto phrases = MandarinPinyinDict::parsePhrases(readBytes(assets / std::string(K::g2pPinyinPhrasesFile)));
    const std::size_t phraseCount = phrases.size();
    const std::size_t singleCount = singles.size();
    MandarinPinyinDict dict(std::move(phrases), std::move(singles));

    std::optional<MandarinJiebaHmm> hmm;
    if (const auto jieba = KokoroAneResourceDownloader::ensureMandarinJiebaHmm(repoFolder)) {
        try {
            const auto start = readBytes(*jieba / std::string(K::jiebaHmmStartFile));
            const auto trans = readBytes(*jieba / std::string(K::jiebaHmmTransFile));
            const auto emit = readBytes(*jieba / std::string(K::jiebaHmmEmitFile));
            MandarinJiebaHmmTables tables(start, trans, emit);
            const std::size_t emitChars = tables.emit().size();
            hmm.emplace(std::move(tables));
            logger_.info("Loaded jieba HMM tables (emit chars=" + std::to_string(emitChars) + ")");
        } catch (const std::exception& e) {
            logger_.warning(std::string("Jieba HMM tables failed to parse (") + e.what() +
                            "); HMM segmentation disabled.");
            hmm.reset();
        }
    }
    auto g2pw = loadG2pwIfAvailable(repoFolder);
    const bool hasJieba = hmm.has_value();
    const bool hasG2pw = g2pw != nullptr;
    const auto pipeline = MandarinG2P(std::move(dict), std::move(hmm), std::move(g2pw))
                              .withCustomLexicon(mandarinCustomLexicon_);
    mandarinG2P_ = pipeline;
    logger_.info("Loaded Mandarin G2P (phrases=" + std::to_string(phraseCount) + ", singles=" +
                 std::to_string(singleCount) + ", jieba=" + (hasJieba ? "true" : "false") +
                 ", g2pw=" + (hasG2pw ? "on" : "off") + ")");
    return pipeline;
}

std::shared_ptr<MandarinG2pwModel> KokoroAneModelStore::loadG2pwIfAvailable(const fs::path& repoFolder) const {
    const auto folder = KokoroAneResourceDownloader::ensureMandarinG2pw(repoFolder);
    if (!folder) return nullptr;
    try {
        auto tokenizer = MandarinBertTokenizer::load(*folder / std::string(K::g2pwVocabFile));
        MandarinPolyphoneCatalog catalog(readText(*folder / std::string(K::g2pwPolyphonicCharsFile)));
        cm::MLModelConfiguration configuration;
        configuration.computeUnits = cm::MLComputeUnits::cpuAndNeuralEngine;  // not the stages' choice
        auto model = cm::MLModel::load(*folder / std::string(K::g2pwModelBundle), configuration);
        return std::make_shared<MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog), 512);
    } catch (const std::exception& e) {
        logger_.info(std::string("g2pW load failed (") + e.what() + ") \u2014 Mandarin G2P will run dict-only");
        return nullptr;
    }
}

std::shared_ptr<JapaneseG2P> KokoroAneModelStore::japaneseG2PPipeline() {
    Lock lock(mutex_);
    if (japaneseG2P_) return japaneseG2P_;
    if (variant_ != KokoroAneVariant::japanese)
        throw KokoroAneError::inputProcessingFailed("Japanese G2P requested on a non-japanese store");
    const fs::path repoFolder =
        repoDirectory_ ? *repoDirectory_ : KokoroAneResourceDownloader::repositoryDirectory(variant_, directory_);
    const fs::path assets = KokoroAneResourceDownloader::ensureJapaneseG2P(repoFolder);
    japaneseG2P_ = std::make_shared<JapaneseG2P>(assets);
    logger_.info("Loaded Japanese G2P (MeCab + Cutlet)");
    return japaneseG2P_;
}

std::shared_ptr<FrenchG2P> KokoroAneModelStore::frenchG2PPipeline() {
    Lock lock(mutex_);
    if (frenchG2P_) return frenchG2P_;
    if (variant_ != KokoroAneVariant::french)
        throw KokoroAneError::inputProcessingFailed("French G2P requested on a non-french store");
    auto lexicon = KokoroAneLexicon::contentsOf(
        KokoroAneResourceDownloader::ensureLexiconCache(std::string(K::frenchLexiconCacheFile), std::nullopt));
    const std::size_t entries = lexicon.lower.size();
    FrenchG2P::Fallback fallback = [](const std::string& word) -> std::optional<std::string> {
        KokoroAneResourceDownloader::ensureMultilingualG2PAssets(std::nullopt);
        const auto pieces = MultilingualG2PModel::shared().phonemize(word, MultilingualG2PLanguage::french);
        if (!pieces) return std::nullopt;
        std::string joined;
        for (const auto& p : *pieces) joined += p;
        return joined;
    };
    frenchG2P_ = std::make_shared<FrenchG2P>(std::move(lexicon), std::move(fallback));
    logger_.info("Loaded French G2P (" + std::to_string(entries) + " lexicon entries)");
    return frenchG2P_;
}

std::shared_ptr<const KokoroAneLexicon> KokoroAneModelStore::spanishLexicon() {
    Lock lock(mutex_);
    if (spanishLexiconCache_) return spanishLexiconCache_;
    static const auto empty = std::make_shared<const KokoroAneLexicon>();
    if (spanishLexiconRetryAfter_ && now() < *spanishLexiconRetryAfter_) return empty;
    try {
        auto lexicon = std::make_shared<const KokoroAneLexicon>(KokoroAneLexicon::contentsOf(
            KokoroAneResourceDownloader::ensureLexiconCache(std::string(K::spanishLexiconCacheFile), std::nullopt)));
        spanishLexiconCache_ = lexicon;
        logger_.info("Loaded Spanish lexicon (" + std::to_string(lexicon->lower.size()) + " exceptions)");
        return lexicon;
    } catch (const std::exception& e) {
        logger_.warning(std::string("Spanish lexicon unavailable (") + e.what() + "); using spelling rules only");
        spanishLexiconRetryAfter_ = now() + std::chrono::seconds(300);
        return empty;
    }
}

void KokoroAneModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    Lock lock(mutex_);
    mandarinCustomLexicon_ = std::move(lexicon);
    // A new pipeline over the same tables: one already handed out is never changed under its reader.
    if (mandarinG2P_) mandarinG2P_ = mandarinG2P_->withCustomLexicon(mandarinCustomLexicon_);
}

MandarinCustomLexicon KokoroAneModelStore::mandarinCustomLexicon() const {
    Lock lock(mutex_);
    return mandarinCustomLexicon_;
}

}  // namespace vocalith
