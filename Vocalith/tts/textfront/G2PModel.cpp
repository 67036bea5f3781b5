#include "tts/textfront/G2PModel.hpp"

#include <charconv>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLMultiArray.hpp"
#include "models/SynthesisModelNames.hpp"
#include "tts/textfront/G2PDecoding.hpp"
#include "tts/textfront/TtsCacheDirectory.hpp"
#include "tts/textfront/UnicodeText.hpp"
#include "models/JsonFileRefusal.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using G2PDecoding::int32Row;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;

namespace {

constexpr const char* vocabFile = "g2p_vocab.json";


std::optional<std::int32_t> decimalKey(const std::string& key) {
    std::int32_t value = 0;
    const char* end = key.data() + key.size();
    const auto [ptr, ec] = std::from_chars(key.data(), end, value);
    if (ec != std::errc() || ptr != end || key.empty()) return std::nullopt;
    return value;
}

}  // namespace

G2PModel::G2PModelError G2PModel::G2PModelError::vocabLoadFailed(const std::string& detail) {
    return {Case::vocabLoadFailed, std::string("Failed to load G2P ") + vocabFile + ": " + detail};
}
G2PModel::G2PModelError G2PModel::G2PModelError::modelLoadFailed(const std::string& detail) {
    return {Case::modelLoadFailed, "Failed to load G2P CoreML model: " + detail};
}
G2PModel::G2PModelError G2PModel::G2PModelError::encoderPredictionFailed() {
    return {Case::encoderPredictionFailed, "G2P encoder prediction failed."};
}
G2PModel::G2PModelError G2PModel::G2PModelError::decoderPredictionFailed() {
    return {Case::decoderPredictionFailed, "G2P decoder prediction failed."};
}

G2PModel::G2PModel() : logger_("com.vocalith.tts", "G2PModel") {}
G2PModel::~G2PModel() = default;

G2PModel& G2PModel::shared() {
    static G2PModel instance;
    return instance;
}

void G2PModel::ensureModelsAvailable() {
    std::lock_guard lock(mutex_);
    loadIfNeeded();
}

void G2PModel::ensureModelsAvailable(const fs::path& kokoroDirectory) {
    std::lock_guard lock(mutex_);
    loadIfNeeded(kokoroDirectory);
}

void G2PModel::loadIfNeeded() {
    if (graphemeToId_ && encoder_ && decoder_) return;
    loadIfNeeded(TtsCacheDirectory::ensure() / "Models" / "kokoro");
}

void G2PModel::loadIfNeeded(const fs::path& folder) {
    if (graphemeToId_ && encoder_ && decoder_) return;

    const fs::path vocabPath = folder / vocabFile;
    std::error_code ec;
    if (!fs::exists(vocabPath, ec)) throw G2PModelError::vocabLoadFailed(std::string(vocabFile) + " not found at " + vocabPath.string());
    // Every field is typed input: a value of another type or range is refused naming the file and
    // the field, never dropped for the built-in value.
    constexpr tavro::IntRange int32Range{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    std::unordered_map<std::string, std::int32_t> toId;
    std::unordered_map<std::int32_t, std::string> toPhoneme;
    std::int32_t bos = bosTokenId_, eos = eosTokenId_, unk = unkTokenId_;
    readJsonAs([](const std::string& m) { return G2PModelError::vocabLoadFailed(m); }, [&] {
        const auto doc = tavro::JsonDocument::read(vocabPath, tavro::input_kind::vocabulary);
        const tavro::JsonFields root = doc.fields();
        const tavro::JsonFields graphemes = root.requireObject("grapheme_to_id");
        for (const auto& [key, value] : graphemes.raw().items()) {
            const auto id = static_cast<std::int32_t>(graphemes.integerValue(value, graphemes.path(key), int32Range));
            if (UnicodeText::characters(key).size() == 1) toId[key] = id;
        }
        const tavro::JsonFields phonemes = root.requireObject("id_to_phoneme");
        for (const auto& [key, value] : phonemes.raw().items()) {
            std::string phoneme = phonemes.stringValue(value, phonemes.path(key));
            if (const auto id = decimalKey(key)) toPhoneme[*id] = std::move(phoneme);
        }
        bos = static_cast<std::int32_t>(root.integerOr("bos_token_id", bos, int32Range));
        eos = static_cast<std::int32_t>(root.integerOr("eos_token_id", eos, int32Range));
        unk = static_cast<std::int32_t>(root.integerOr("unk_token_id", unk, int32Range));
        return 0;
    });
    graphemeToId_ = std::move(toId);
    idToPhoneme_ = std::move(toPhoneme);
    bosTokenId_ = bos;
    eosTokenId_ = eos;
    unkTokenId_ = unk;
    logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
                 std::to_string(idToPhoneme_->size()) + " phonemes)");

    auto models = G2PDecoding::loadModelPair(folder, ModelNames::G2P::encoderFile, ModelNames::G2P::decoderFile, "encoder_hidden_states", anotherExport_,
                                             [](const std::string& m) { return G2PModelError::modelLoadFailed(m); });
    encoder_ = std::move(models.encoder);
    decoder_ = std::move(models.decoder);
    logger_.info("Loaded G2P CoreML models");
}

std::optional<std::vector<std::string>> G2PModel::phonemize(const std::string& word) {
    std::lock_guard lock(mutex_);
    if (!G2PDecoding::loadOrTolerateInCi([this] { loadIfNeeded(); }, anotherExport_, logger_,
                                         "G2P unavailable in CI, returning nil for word: " + word))
        return std::nullopt;
    if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::nullopt;

    std::vector<std::int32_t> ids{bosTokenId_};
    for (const auto& c : UnicodeText::characters(word)) {
        const auto it = graphemeToId_->find(c);
        ids.push_back(it == graphemeToId_->end() ? unkTokenId_ : it->second);
    }
    ids.push_back(eosTokenId_);

    MLMultiArrayPtr hidden;
    try {
        const auto out = encoder_->prediction(MLDictionaryFeatureProvider({{"input_ids", int32Row(ids)}}));
        hidden = out->multiArrayValue("encoder_hidden_states");
    } catch (const std::exception&) {
        throw G2PModelError::encoderPredictionFailed();
    }
    if (!hidden) throw G2PModelError::encoderPredictionFailed();

    std::vector<std::int32_t> decoded{bosTokenId_};
    while (decoded.size() <= static_cast<std::size_t>(maxDecodeSteps)) {
        const auto length = static_cast<std::int64_t>(decoded.size());
        std::vector<std::int32_t> positions(decoded.size());
        for (std::size_t k = 0; k < positions.size(); ++k) positions[k] = static_cast<std::int32_t>(k + 2);
        auto mask = MLMultiArray::make({1, length, length}, MLMultiArrayDataType::float32);
        float* m = mask->mutableData<float>();
        for (std::int64_t r = 0; r < length; ++r)
            for (std::int64_t c = 0; c < length; ++c) m[r * length + c] = c > r ? -10000.0f : 0.0f;
        MLMultiArrayPtr logits;
        try {
            const auto out = decoder_->prediction(MLDictionaryFeatureProvider({{"decoder_input_ids", int32Row(decoded)},
                                                                              {"encoder_hidden_states", hidden},
                                                                              {"position_ids", int32Row(positions)},
                                                                              {"causal_mask", mask}}));
            logits = out->multiArrayValue("logits");
        } catch (const std::exception&) {
            throw G2PModelError::decoderPredictionFailed();
        }
        const auto chosen = logits ? G2PDecoding::argmaxAt(logits, length - 1) : std::nullopt;
        if (!chosen) throw G2PModelError::decoderPredictionFailed();
        if (*chosen == eosTokenId_) break;
        decoded.push_back(*chosen);
    }

    std::vector<std::string> phonemes;
    for (const std::int32_t id : decoded) {
        if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_) continue;
        if (const auto it = idToPhoneme_->find(id); it != idToPhoneme_->end()) phonemes.push_back(it->second);
    }
    if (phonemes.empty()) return std::nullopt;
    return phonemes;
}

}  // namespace vocalith
