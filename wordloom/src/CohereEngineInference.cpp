// The engine's inference: encoding, language scoring and greedy decoding.
#include <algorithm>
#include <cmath>

#include "CohereEngine.hpp"
#include "CohereLoadError.hpp"
#include "mlx/Ops.hpp"

namespace wordloom {

namespace mx = platform::mlx;

EncodedAudio CohereEngine::encode(std::span<const float> samples) {
    // Callers cut audio into clips the configuration bounds; anything longer would cost memory
    // with the square of its length.
    const std::int64_t frames = encoderFrames(static_cast<std::int64_t>(std::min<std::size_t>(samples.size(), std::size_t{1} << 52)));
    if (frames > kMaxEncoderFrames)
        throw CohereLoadError("audio of " + std::to_string(samples.size()) + " samples makes " + std::to_string(frames) +
                              " encoder frames, more than the " + std::to_string(kMaxEncoderFrames) + " the encoder attends over at once");
    const auto [features, validFrames] = frontend_->features(samples);
    const mx::Array lengths = mx::Array::fromInts({validFrames}, {1});
    auto [encoded, encodedLengths] = model_->encoder.forward(mx::astype(features, computeType()), lengths);
    if (model_->bridgeProj) encoded = model_->bridgeProj->forward(encoded);
    encoded.eval();
    return EncodedAudio{encoded, std::nullopt, 0};
}

CohereEngine::Step CohereEngine::decodeStep(const std::vector<std::int32_t>& tokens, int offset, const mx::Array& encoded,
                                            std::optional<std::vector<CohereTranscribeDecoderLayerKVCache>> caches,
                                            int cachedLength) const {
    if (tokens.empty()) throw mx::Error("nothing to decode: the prompt is empty");
    const int T = static_cast<int>(tokens.size());
    std::vector<std::int32_t> positions(tokens.size());
    for (int i = 0; i < T; ++i) positions[static_cast<std::size_t>(i)] = offset + i;
    std::optional<mx::Array> mask;
    if (T > 1) {
        mx::Array causal = mx::astype(mx::additiveCausalMask(T, mx::Dtype::float32), computeType());
        if (offset > 0) causal = mx::concatenate({mx::zeros({T, offset}, computeType()), causal}, 1);
        mask = causal;
    }
    auto [hidden, newCaches, newLength] =
        model_->decoder.forward(mx::Array::fromInts(tokens, {1, T}), mx::Array::fromInts(positions, {1, T}), encoded, mask,
                                std::nullopt, std::move(caches), cachedLength);
    return Step{hidden, std::move(newCaches), newLength};
}

mx::Array CohereEngine::lastLogits(const Step& step) const {
    const int T = step.hidden.shape(1);
    const mx::Array last = mx::slice(step.hidden, 1, T - 1, T).reshape({1, step.hidden.shape(2)});
    mx::Array logits = mx::astype(model_->lmHead.forward(last), mx::Dtype::float32).reshape({-1});
    // NaN wins no argmax honestly: a checkpoint that gives non-finite scores would decode token 0
    // on every step without a word of complaint.
    for (const float v : logits.toFloats()) {
        if (!std::isfinite(v)) throw CohereLoadError("the model gave logits that are not finite");
    }
    return logits;
}

std::vector<std::string> CohereEngine::languageCandidates(const std::vector<std::string>& codes) const {
    std::vector<std::string> out;
    for (const auto& c : codes)
        if (tokenizer_->languageTokenID(c)) out.push_back(c);
    return out;
}

std::vector<std::int32_t> CohereEngine::candidateTokenIDs(const std::vector<std::string>& codes) const {
    std::vector<std::int32_t> out;
    for (const auto& c : codes)
        if (const auto id = tokenizer_->languageTokenID(c)) out.push_back(*id);
    return out;
}

LanguageDetection CohereEngine::chooseLanguage(const std::vector<std::string>& candidates, const std::vector<float>& probabilities,
                                               const std::map<std::string, double>& prior) {
    if (candidates.empty()) return {"en", 0.0};
    std::size_t best = 0;
    double bestScore = -INFINITY;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        double w = 1.0;
        if (!prior.empty()) {
            if (const auto it = prior.find(candidates[i]); it != prior.end()) w = std::max(it->second, 1e-6);
        }
        const double score = std::log(std::max(static_cast<double>(probabilities[i]), 1e-12)) + std::log(w);
        if (score > bestScore) {
            bestScore = score;
            best = i;
        }
    }
    // The chosen language's own probability: another language's cannot vouch for it.
    return {candidates[best], static_cast<double>(probabilities[best])};
}

LanguageDetection CohereEngine::detectLanguage(EncodedAudio& audio, const std::vector<std::string>& requested,
                                               const std::map<std::string, double>& prior) {
    Step step = decodeStep(tokenizer_->promptPrefixIDs(), 0, audio.encoded, std::nullopt, 0);
    const mx::Array logits = lastLogits(step);
    audio.caches = std::move(step.caches);
    audio.cachedLength = step.cachedLength;
    const std::vector<std::string> candidates = languageCandidates(requested.empty() ? config().supportedLanguages : requested);
    if (candidates.empty()) return {"en", 0.0};
    const auto ids = candidateTokenIDs(candidates);
    const auto probs = mx::softmax(mx::take(logits, mx::Array::fromInts(ids, {static_cast<int>(ids.size())}), 0), -1).toFloats();
    return chooseLanguage(candidates, probs, prior);
}

std::vector<std::int32_t> CohereEngine::greedyDecode(const EncodedAudio& audio, const std::string& language, bool punctuation) {
    const std::vector<std::int32_t> prompt = tokenizer_->promptIDs(language, punctuation);
    const std::vector<std::int32_t> prefix = tokenizer_->promptPrefixIDs();
    const bool reuse = audio.caches && prefix.size() < prompt.size() && std::equal(prefix.begin(), prefix.end(), prompt.begin());
    Step step = reuse ? decodeStep(std::vector<std::int32_t>(prompt.begin() + static_cast<std::ptrdiff_t>(prefix.size()), prompt.end()),
                                   static_cast<int>(prefix.size()), audio.encoded, audio.caches, audio.cachedLength)
                      : decodeStep(prompt, 0, audio.encoded, std::nullopt, 0);
    mx::Array logits = lastLogits(step);
    const std::int32_t endID = tokenizer_->endOfTextID();
    const auto noSpeechID = tokenizer_->tokenID("<|nospeech|>");
    const auto limit = config().decoder.configDict.maxSequenceLength - static_cast<std::int64_t>(prompt.size());
    std::vector<std::int32_t> out;
    if (limit < 1) return out;
    int position = static_cast<int>(prompt.size());
    while (true) {
        const std::int32_t next = mx::argmax(logits.reshape({1, -1}), -1).itemInt();
        if (next == endID) break;
        if (out.empty() && noSpeechID && next == *noSpeechID) break;
        out.push_back(next);
        if (const auto cut = repetitionCut(out)) {
            out.resize(*cut);
            break;
        }
        if (static_cast<std::int64_t>(out.size()) >= limit) break;
        step = decodeStep({next}, position, audio.encoded, std::move(step.caches), step.cachedLength);
        logits = lastLogits(step);
        ++position;
    }
    return out;
}

std::optional<std::size_t> CohereEngine::repetitionCut(const std::vector<std::int32_t>& ids) {
    const std::size_t n = ids.size();
    for (std::size_t p = 1; p <= 24; ++p) {
        const std::size_t copies = p <= 2 ? 16 : p <= 6 ? 6 : 4;
        if (p * copies > n) continue;
        bool equal = true;
        for (std::size_t c = 1; c < copies && equal; ++c)
            equal = std::equal(ids.end() - static_cast<std::ptrdiff_t>(p), ids.end(),
                               ids.end() - static_cast<std::ptrdiff_t>((c + 1) * p));
        if (equal) return n - p * (copies - 1);
    }
    return std::nullopt;
}

}  // namespace wordloom
