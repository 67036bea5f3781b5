#include "tts/textfront/MultilingualG2PModel.hpp"

#include <filesystem>

#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLMultiArray.hpp"
#include "models/SynthesisModelNames.hpp"
#include "tavro/Trim.hpp"
#include "tts/textfront/G2PDecoding.hpp"
#include "tts/textfront/TtsCacheDirectory.hpp"
#include "tts/textfront/UnicodeText.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using G2PDecoding::int32Row;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArrayPtr;

MultilingualG2PModel::MultilingualG2PModel() : logger_("com.vocalith.tts", "MultilingualG2PModel") {}
MultilingualG2PModel::~MultilingualG2PModel() = default;

MultilingualG2PModel& MultilingualG2PModel::shared() {
    static MultilingualG2PModel instance;
    return instance;
}

void MultilingualG2PModel::ensureModelsAvailable() {
    std::lock_guard lock(mutex_);
    loadIfNeeded();
}

void MultilingualG2PModel::loadIfNeeded() {
    if (encoder_ && decoder_) return;
    const fs::path folder = TtsCacheDirectory::ensure() / "Models" / "kokoro";
    auto models = G2PDecoding::loadModelPair(folder, ModelNames::MultilingualG2P::encoderFile, ModelNames::MultilingualG2P::decoderFile, "last_hidden_state", anotherExport_,
                                             [](const std::string& m) { return MultilingualG2PError::modelLoadFailed(m); });
    encoder_ = std::move(models.encoder);
    decoder_ = std::move(models.decoder);
    logger_.info("Loaded multilingual G2P CoreML models from " + folder.string());
}

std::vector<std::int32_t> MultilingualG2PModel::inputIds(const std::string& word, MultilingualG2PLanguage language) {
    const std::string text = languagePrefix(language) + word;
    std::vector<std::int32_t> ids;
    ids.reserve(text.size());
    for (const unsigned char b : text) ids.push_back(static_cast<std::int32_t>(b) + byteOffset);
    return ids;
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(const std::string& word,
                                                                        MultilingualG2PLanguage language) {
    std::lock_guard lock(mutex_);
    if (!G2PDecoding::loadOrTolerateInCi([this] { loadIfNeeded(); }, anotherExport_, logger_,
                                         "Multilingual G2P unavailable in CI, returning nil for word: " + word))
        return std::nullopt;
    if (!encoder_ || !decoder_) return std::nullopt;

    const auto ids = inputIds(word, language);
    const auto inputIdsArray = int32Row(ids);
    const auto mask = int32Row(std::vector<std::int32_t>(ids.size(), 1));
    MLMultiArrayPtr hidden;
    try {
        const auto out = encoder_->prediction(
            MLDictionaryFeatureProvider({{"input_ids", inputIdsArray}, {"attention_mask", mask}}));
        hidden = out->multiArrayValue("last_hidden_state");
    } catch (const std::exception&) {
        throw MultilingualG2PError::encoderPredictionFailed();
    }
    if (!hidden) throw MultilingualG2PError::encoderPredictionFailed();

    std::vector<std::int32_t> generated;
    for (std::int64_t step = 0; step < maxDecodeSteps; ++step) {
        std::vector<std::int32_t> input{padTokenId};
        input.insert(input.end(), generated.begin(), generated.end());
        MLMultiArrayPtr logits;
        try {
            const auto out = decoder_->prediction(MLDictionaryFeatureProvider(
                {{"decoder_input_ids", int32Row(input)}, {"encoder_hidden_states", hidden}, {"encoder_attention_mask", mask}}));
            logits = out->multiArrayValue("logits");
        } catch (const std::exception&) {
            throw MultilingualG2PError::decoderPredictionFailed();
        }
        const auto best = logits ? G2PDecoding::argmaxAt(logits, static_cast<std::int64_t>(input.size()) - 1) : std::nullopt;
        if (!best) throw MultilingualG2PError::decoderPredictionFailed();
        if (*best == eosTokenId) break;
        generated.push_back(*best);
    }

    std::string bytes;
    for (const std::int32_t id : generated)
        if (id >= byteOffset && id <= byteOffset + 255) bytes.push_back(static_cast<char>(id - byteOffset));
    if (bytes.empty() || !UnicodeText::isValidUtf8(bytes)) return std::nullopt;

    std::vector<std::string> phonemes;
    // A character made of blanks only (space separators, the tab) is dropped; line breaks stay.
    for (auto& character : UnicodeText::characters(bytes))
        if (!tavro::trimmedHorizontalSpace(character).empty()) phonemes.push_back(std::move(character));
    return phonemes;
}

}  // namespace vocalith
