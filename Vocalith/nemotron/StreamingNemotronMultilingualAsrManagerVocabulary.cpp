// The multilingual recognizer's custom vocabulary: building the bias from the terms and the
// tokenizer, making sure a logits-producing step decoder is loaded, and the biased token choice.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "coreml/MLModel.hpp"
#include "nemotron/NemotronMultilingualTokenizer.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "tavro/StdoutWriter.hpp"

namespace vocalith {

namespace {

std::string shortest(float value) {
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

std::int64_t firstMaxIndex(std::span<const float> logits) {
    std::int64_t best = 0;
    for (std::size_t i = 1; i < logits.size(); ++i)
        if (logits[i] > logits[static_cast<std::size_t>(best)]) best = static_cast<std::int64_t>(i);
    return best;
}

}  // namespace

bool StreamingNemotronMultilingualAsrManager::parseBiasLogEnabled(const char* value) {
    if (!value) return false;
    std::string v(value);
    for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return !(v.empty() || v == "0" || v == "false");
}

bool StreamingNemotronMultilingualAsrManager::nemotronBiasLogEnabled() {
    static const bool enabled = parseBiasLogEnabled(std::getenv("VOCALITH_BIAS_LOG"));
    return enabled;
}

void StreamingNemotronMultilingualAsrManager::setCustomVocabulary(std::vector<CustomVocabularyTerm> terms) {
    std::lock_guard lock(mutex_);
    vocabularyTerms_ = std::move(terms);
    rebuildVocabularyBias();
}

bool StreamingNemotronMultilingualAsrManager::vocabularyBiasActive() const {
    std::lock_guard lock(mutex_);
    return s_.vocabularyBias.has_value();
}

void StreamingNemotronMultilingualAsrManager::rebuildVocabularyBias() {
    std::lock_guard lock(mutex_);
    auto& m = s_.models;
    if (vocabularyTerms_.empty() || !m.tokenizer) {
        s_.vocabularyBias.reset();
        return;
    }
    if (!m.decoderJointNoEncProj && m.decoderJointArgmax && !m.decoderJoint && !(m.decoder && m.joint)) {
        loadLogitsStepDecoderForVocabulary();
        if (!m.decoderJoint) {
            s_.vocabularyBias.reset();
            logger_.error(
                "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                "decoder_joint_noencproj or decoder_joint asset to enable it.");
            return;
        }
    }
    std::size_t heavy = 0;
    for (const auto& term : vocabularyTerms_)
        if (term.weight && *term.weight > NemotronVocabularyBias::weightCap) ++heavy;
    if (heavy > 0) {
        logger_.warning("Custom vocabulary: " + std::to_string(heavy) +
                        " term(s) with weight > 6.0 use the 4.5 default instead (a weight that large is a CTC "
                        "rescoring value, not a per-token logit bonus)");
    }
    std::map<int, std::string> pieces;
    for (std::int64_t id = 0; id < s_.config.vocabSize; ++id) {
        if (auto piece = m.tokenizer->base().piece(static_cast<int>(id))) pieces.emplace(static_cast<int>(id), *piece);
    }
    s_.vocabularyBias = NemotronVocabularyBias::make(vocabularyTerms_, pieces, NemotronVocabularyBias::defaultBoost);
    if (!s_.vocabularyBias) {
        logger_.warning("Custom vocabulary: no usable terms after length/weight guards");
    } else if (!m.decoderJointNoEncProj && m.decoderJointArgmax) {
        logger_.info(
            "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
            "(decoder_joint_argmax) asset so emissions can be biased");
    }
}

void StreamingNemotronMultilingualAsrManager::loadLogitsStepDecoderForVocabulary() {
    auto& m = s_.models;
    if (m.decoderJoint || !modelDirectory_) return;
    try {
        auto bundle = locateOptionalModelBundle(*modelDirectory_, "decoder_joint.mlmodelc", "decoder_joint.mlpackage");
        if (!bundle) return;
        m.decoderJoint = platform::coreml::MLModel::load(*bundle, mlConfiguration_);
        checkAgainstMetadata(*m.decoderJoint, s_.config, bundle->filename().string());
        m.decoderJointPredictionOptions = makePredictionOptions(m.decoderJoint.get());
        logger_.info(
            "Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no logits, so "
            "biased decoding uses B1");
    } catch (const std::exception& e) {
        m.decoderJoint.reset();
        logger_.warning("Custom vocabulary: failed to load decoder_joint from " + modelDirectory_->string() + ": " +
                        e.what());
    }
}

std::int64_t StreamingNemotronMultilingualAsrManager::selectToken(NemotronMultilingualStreamState& s,
                                                                  std::span<const float> logits) {
    if (logits.empty()) return 0;
    const std::int64_t plain = firstMaxIndex(logits);
    if (!s.vocabularyBias) return plain;
    const auto& candidates = s.vocabularyBias->candidates();
    if (candidates.empty()) return plain;
    std::int64_t best = plain;
    float bestScore = logits[static_cast<std::size_t>(plain)];
    for (const auto& candidate : candidates) {
        if (candidate.tokenId < 0 || static_cast<std::size_t>(candidate.tokenId) >= logits.size()) continue;
        const float score = logits[static_cast<std::size_t>(candidate.tokenId)] + candidate.boost;
        if (score > bestScore) {
            bestScore = score;
            best = candidate.tokenId;
        }
    }
    if (best != plain) {
        traceBiasFlip(s, plain, best, logits[static_cast<std::size_t>(plain)], logits[static_cast<std::size_t>(best)]);
    }
    return best;
}

std::int64_t StreamingNemotronMultilingualAsrManager::selectToken(std::span<const float> logits) {
    std::lock_guard lock(mutex_);
    return selectToken(s_, logits);
}

void StreamingNemotronMultilingualAsrManager::traceBiasFlip(const NemotronMultilingualStreamState& s,
                                                            std::int64_t plain, std::int64_t picked, float plainLogit,
                                                            float pickedLogit) {
    if (!nemotronBiasLogEnabled()) return;
    auto piece = [&](std::int64_t id) -> std::string {
        if (!s.models.tokenizer) return "?";
        return s.models.tokenizer->rawToken(static_cast<int>(id)).value_or("?");
    };
    const std::string plainText = plain == s.config.blankIdx ? "<blank>" : piece(plain);
    // Pieces come from the model's vocabulary: written log-safe like every outside text.
    tavro::writeStderrLine("", "bias-flip: '" + plainText + "'(" + shortest(plainLogit) + ") -> '" + piece(picked) +
                                   "'(" + shortest(pickedLogit) + ")");
}

void StreamingNemotronMultilingualAsrManager::traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit,
                                                            float pickedLogit) const {
    std::lock_guard lock(mutex_);
    traceBiasFlip(s_, plain, picked, plainLogit, pickedLogit);
}

}  // namespace vocalith
