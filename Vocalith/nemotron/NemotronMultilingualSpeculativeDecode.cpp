#include "nemotron/NemotronMultilingualSpeculativeDecode.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "asr/ASRError.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "models/TextUtils.hpp"
#include "nemotron/NemotronDecoderStep.hpp"
#include "nemotron/NemotronMultilingualChunkChecks.hpp"
#include "nemotron/NemotronMultilingualTokenLoop.hpp"
#include "nemotron/NemotronTensorHelpers.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"

namespace vocalith {

using platform::coreml::atLeast;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;
using platform::coreml::MLPredictionOptions;
using platform::coreml::OutputName;
using H = NemotronTensorHelpers;
using Inputs = std::map<std::string, MLMultiArrayPtr>;
using Step = NemotronMultilingualTokenLoop::Step;

constexpr std::int64_t kProjWidth = NemotronMultilingualChunkChecks::kProjWidth;

bool NemotronMultilingualSpeculativeDecode::applies(const NemotronMultilingualModels& models, bool withProjection) {
    const char* raw = std::getenv("VOCALITH_ENABLE_SMART_SPECULATIVE");
    bool allowed = true;
    if (raw) {
        const std::string v = text::lowercasedASCII(raw);
        allowed = !(v == "0" || v == "false" || v == "no");
    }
    return allowed && models.jointNoEncProjBatched && models.decoder && withProjection;
}

std::int64_t NemotronMultilingualSpeculativeDecode::bestInRow(std::span<const float> row, std::int64_t blank) const {
    auto& stream = stream_;
    const auto scoreCount = static_cast<std::int64_t>(row.size());
    float best = -3.4028235e38f;
    std::int64_t bestIndex = blank;
    for (std::int64_t index = 0; index < scoreCount; ++index) {
        const float value = row[static_cast<std::size_t>(index)];
        if (value > best) {
            best = value;
            bestIndex = index;
        }
    }
    if (!stream.vocabularyBias) return bestIndex;
    const std::int64_t plain = bestIndex;
    for (const auto& candidate : stream.vocabularyBias->candidates()) {
        if (candidate.tokenId < 0 || candidate.tokenId >= scoreCount) continue;
        const float score = row[static_cast<std::size_t>(candidate.tokenId)] + candidate.boost;
        if (score > best) {
            best = score;
            bestIndex = candidate.tokenId;
        }
    }
    if (bestIndex != plain) {
        StreamingNemotronMultilingualAsrManager::traceBiasFlip(
            stream, plain, bestIndex, row[static_cast<std::size_t>(plain)], row[static_cast<std::size_t>(bestIndex)]);
    }
    return bestIndex;
}

std::optional<std::pair<std::int64_t, std::int64_t>> NemotronMultilingualSpeculativeDecode::scoreWindow(
    std::span<const float> proj, std::int64_t first, std::int64_t window, const MLMultiArrayPtr& decoderStep) {
    constexpr std::int64_t width = kProjWidth;
    auto& models = stream_.models;
    const std::int64_t batchFrames = models.encProjBatchReusable->shape()[1];
    const std::int64_t blank = stream_.config.blankIdx;
    const std::int64_t scoreCount = stream_.config.vocabSize + 1;
    float* batch = models.encProjBatchReusable->mutableData<float>();
    // The window's frames, zeros after them up to the batch's K.
    std::copy(proj.begin() + first * width, proj.begin() + (first + window) * width, batch);
    std::fill(batch + window * width, batch + batchFrames * width, 0.0f);
    auto joint = models.jointNoEncProjBatched->prediction(
        MLDictionaryFeatureProvider(Inputs{{"encoder_proj", models.encProjBatchReusable}, {"decoder", decoderStep}}),
        models.jointNoEncProjBatchedPredictionOptions.value_or(MLPredictionOptions{}));
    auto logits = joint->multiArrayValue("logits");
    if (!logits) throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
    // [1, rows, steps, V]: row i, step 0 scores frame first + i.
    static const OutputName batchedLogits("Nemotron joint_noencproj_batched", "logits");
    const Values scores =
        H::checkedFloats(logits, batchedLogits, {1, atLeast(window), platform::coreml::anyDim, scoreCount});
    std::vector<float> scoreScratch;
    const auto all = H::rowMajor(scores, scoreScratch);
    const std::int64_t rowStride = scores.dim(2) * scoreCount;
    for (std::int64_t inWindow = 0; inWindow < window; ++inWindow) {
        const auto row =
            all.subspan(static_cast<std::size_t>(inWindow * rowStride), static_cast<std::size_t>(scoreCount));
        const std::int64_t bestIndex = bestInRow(row, blank);
        if (bestIndex != blank) return std::pair{inWindow, bestIndex};
    }
    return std::nullopt;
}

void NemotronMultilingualSpeculativeDecode::run(const Values& encoded, const Values& encoderProj, std::int64_t frames) {
    auto& stream = stream_;
    auto& models = stream.models;
    const std::int64_t batchFrames = std::max<std::int64_t>(1, models.jointNoEncProjBatchedK);
    if (!models.encProjBatchReusable || models.encProjBatchReusable->shape()[1] != batchFrames) {
        models.encProjBatchReusable = MLMultiArray::make({1, batchFrames, kProjWidth}, MLMultiArrayDataType::float32);
    }
    // The projection was checked to be [1, >= frames, 640] with finite values.
    if (frames < 1) return;
    std::vector<float> projScratch;
    const auto proj = H::rowMajor(encoderProj, projScratch);
    const std::int64_t blank = stream.config.blankIdx;
    std::int64_t frame = 0;
    while (frame < frames) {
        const std::int64_t window = std::min(batchFrames, frames - frame);
        const auto& position = loop_.position();
        const Inputs state{{"token", H::int32Array(position.token, {1, 1})},
                           {"token_length", models.tokenLenBuf ? models.tokenLenBuf : H::int32Array(1, {1})},
                           {"h_in", position.h},
                           {"c_in", position.c}};
        auto pending = NemotronDecoderStep::predictionNetwork(
            *models.decoder, state, stream.config.decoderHidden,
            models.decoderPredictionOptions.value_or(MLPredictionOptions{}), "Speculative decoder failed");
        const auto hit = scoreWindow(proj, frame, window, pending.decoderOut);  // (frame in window, token)
        stream.counters.specWindowsTotal += 1;
        if (!hit) {
            stream.counters.specWindowsAllBlank += 1;
            frame += window;
            continue;
        }
        stream.counters.specWindowsHitNonBlank += 1;
        const std::int64_t hitFrame = frame + hit->first;
        loop_.take(hit->second, hitFrame, pending.h, NemotronDecoderStep::decoderHName(), pending.c,
                   NemotronDecoderStep::decoderCName());
        const auto inputs = loop_.frameInputs(encoded, &encoderProj, hitFrame);
        for (int symbol = 0; symbol < NemotronMultilingualTokenLoop::kMaxSymbolsPerFrame - 1; ++symbol) {
            const Step result = loop_.step(inputs, false, true);
            if (result.token == blank) break;
            loop_.take(result.token, hitFrame, result.h, *result.hName, result.c, *result.cName);
        }
        frame = hitFrame + 1;
    }
}

}  // namespace vocalith
