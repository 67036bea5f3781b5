#include "TransformerDecoder.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace wordloom {

namespace mx = platform::mlx;

FixedPositionalEncoding::FixedPositionalEncoding(int hiddenSize, int maxSequenceLength)
    : hiddenSize_(hiddenSize), maxSequenceLength_(maxSequenceLength) {}

mx::Array FixedPositionalEncoding::rows(const std::vector<float>& positions) const {
    const int n = static_cast<int>(positions.size());
    const mx::Array pos = mx::Array::fromFloats(positions, {n, 1});
    const float k = -9.2103405f / static_cast<float>(hiddenSize_);
    const mx::Array div = mx::exp(mx::arange(0.0f, static_cast<float>(hiddenSize_), 2.0f) * k).reshape({1, -1});
    const mx::Array a = mx::matmul(pos, div);
    const mx::Array table = mx::stack({mx::sin(a), mx::cos(a)}, -1).reshape({n, hiddenSize_});
    return table / std::sqrt(static_cast<float>(hiddenSize_));
}

mx::Array FixedPositionalEncoding::table() const {
    std::vector<float> all(static_cast<std::size_t>(maxSequenceLength_));
    for (int p = 0; p < maxSequenceLength_; ++p) all[static_cast<std::size_t>(p)] = static_cast<float>(p);
    return rows(all);
}

mx::Array FixedPositionalEncoding::lookup(const mx::Array& positions) const {
    const mx::Array flat = mx::astype(positions.reshape({-1}), mx::Dtype::int32);
    std::vector<float> wanted;
    for (const std::int32_t p : flat.toInts()) {
        if (p < 0 || p >= maxSequenceLength_)
            throw mx::Error("decoder position " + std::to_string(p) + " outside the table of " + std::to_string(maxSequenceLength_));
        wanted.push_back(static_cast<float>(p));
    }
    return rows(wanted).reshape({positions.shape(0), positions.shape(1), hiddenSize_});
}

DecoderAttention::DecoderAttention(int hiddenSize, int numHeads, int layerIdx)
    : hiddenSize_(hiddenSize), numHeads_(numHeads), headDim_(hiddenSize / numHeads), layerIdx_(layerIdx),
      scale_(std::pow(static_cast<float>(hiddenSize / numHeads), -0.5f)), qkvProj_(hiddenSize, 3 * hiddenSize),
      outProj_(hiddenSize, hiddenSize) {
    registerModule("qkv_proj", &qkvProj_);
    registerModule("out_proj", &outProj_);
}

mx::Array DecoderAttention::splitHeads(const mx::Array& x) const {
    return mx::transpose(x.reshape({x.shape(0), x.shape(1), numHeads_, headDim_}), {0, 2, 1, 3});
}

std::pair<mx::Array, CohereTranscribeDecoderLayerKVCache> DecoderAttention::forward(const mx::Array& x,
                                                                                    const std::optional<mx::Array>& source,
                                                                                    const std::optional<mx::Array>& mask,
                                                                                    CohereTranscribeDecoderLayerKVCache cache,
                                                                                    bool cross) const {
    const int h = hiddenSize_;
    const mx::Array proj = qkvProj_.forward(x);
    const mx::Array q = splitHeads(mx::slice(proj, 2, 0, h));
    mx::Array keys, values;
    if (cross) {
        if (cache.isCrossUpdated && cache.crossKeys && cache.crossValues) {
            keys = *cache.crossKeys;
            values = *cache.crossValues;
        } else {
            const mx::Array src = source ? qkvProj_.forward(*source) : proj;
            keys = splitHeads(mx::slice(src, 2, h, 2 * h));
            values = splitHeads(mx::slice(src, 2, 2 * h, 3 * h));
            cache.crossKeys = keys;
            cache.crossValues = values;
            cache.isCrossUpdated = true;
        }
    } else {
        keys = splitHeads(mx::slice(proj, 2, h, 2 * h));
        values = splitHeads(mx::slice(proj, 2, 2 * h, 3 * h));
        if (cache.selfKeys && cache.selfValues) {
            keys = mx::concatenate({*cache.selfKeys, keys}, 2);
            values = mx::concatenate({*cache.selfValues, values}, 2);
        }
        cache.selfKeys = keys;
        cache.selfValues = values;
    }
    const mx::Array out = mx::scaledDotProductAttention(q, keys, values, scale_, mask);
    const mx::Array merged = mx::transpose(out, {0, 2, 1, 3}).reshape({x.shape(0), x.shape(1), h});
    return {outProj_.forward(merged), std::move(cache)};
}

namespace {

std::string normaliseActivation(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::size_t at = name.find("swish"); at != std::string::npos; at = name.find("swish", at)) name.replace(at, 5, "silu");
    return name;
}

}  // namespace

DecoderFeedForward::DecoderFeedForward(int hiddenSize, int innerSize, const std::string& activation)
    : hiddenAct_(normaliseActivation(activation)), denseIn_(hiddenSize, innerSize), denseOut_(innerSize, hiddenSize) {
    registerModule("dense_in", &denseIn_);
    registerModule("dense_out", &denseOut_);
}

mx::Array DecoderFeedForward::forward(const mx::Array& x) const {
    const mx::Array y = denseIn_.forward(x);
    const mx::Array a = hiddenAct_ == "gelu" ? mx::gelu(y) : hiddenAct_ == "silu" ? mx::silu(y) : mx::relu(y);
    return denseOut_.forward(a);
}

TransformerDecoderLayer::TransformerDecoderLayer(int hiddenSize, int innerSize, int numHeads, int layerIdx, const std::string& activation)
    : layerNorm1_(hiddenSize), firstSubLayer_(hiddenSize, numHeads, layerIdx), layerNorm2_(hiddenSize),
      secondSubLayer_(hiddenSize, numHeads, layerIdx), layerNorm3_(hiddenSize), thirdSubLayer_(hiddenSize, innerSize, activation) {
    registerModule("layer_norm_1", &layerNorm1_);
    registerModule("first_sub_layer", &firstSubLayer_);
    registerModule("layer_norm_2", &layerNorm2_);
    registerModule("second_sub_layer", &secondSubLayer_);
    registerModule("layer_norm_3", &layerNorm3_);
    registerModule("third_sub_layer", &thirdSubLayer_);
}

std::pair<mx::Array, CohereTranscribeDecoderLayerKVCache> TransformerDecoderLayer::forward(
    const mx::Array& x0, const mx::Array& encoderOutput, const std::optional<mx::Array>& selfMask,
    const std::optional<mx::Array>& crossMask, CohereTranscribeDecoderLayerKVCache cache) const {
    auto [a, c1] = firstSubLayer_.forward(layerNorm1_.forward(x0), std::nullopt, selfMask, std::move(cache), false);
    mx::Array x = x0 + a;
    auto [c, c2] = secondSubLayer_.forward(layerNorm2_.forward(x), encoderOutput, crossMask, std::move(c1), true);
    x = x + c;
    x = x + thirdSubLayer_.forward(layerNorm3_.forward(x));
    return {x, std::move(c2)};
}

TransformerDecoderEmbedding::TransformerDecoderEmbedding(int vocabSize, int hiddenSize, int maxSequenceLength)
    : tokenEmbedding_(vocabSize, hiddenSize), layerNorm_(hiddenSize), positionEmbedding_(hiddenSize, maxSequenceLength) {
    registerModule("token_embedding", &tokenEmbedding_);
    registerModule("layer_norm", &layerNorm_);
}

mx::Array TransformerDecoderEmbedding::forward(const mx::Array& tokens, const mx::Array& positions) const {
    return layerNorm_.forward(tokenEmbedding_.forward(tokens) + positionEmbedding_.lookup(positions));
}

TransformerDecoderCore::TransformerDecoderCore(int hiddenSize, int innerSize, int numHeads, int numLayers, const std::string& activation)
    : finalLayerNorm_(hiddenSize) {
    for (int i = 0; i < numLayers; ++i) {
        layers_.push_back(std::make_unique<TransformerDecoderLayer>(hiddenSize, innerSize, numHeads, i, activation));
        layerList_.append(layers_.back().get());
    }
    registerModule("layers", &layerList_);
    registerModule("final_layer_norm", &finalLayerNorm_);
}

std::tuple<mx::Array, std::vector<CohereTranscribeDecoderLayerKVCache>, int> TransformerDecoderCore::forward(
    mx::Array x, const mx::Array& encoderOutput, const std::optional<mx::Array>& selfMask, const std::optional<mx::Array>& crossMask,
    std::optional<std::vector<CohereTranscribeDecoderLayerKVCache>> caches, int cachedLength) const {
    if (!caches) {
        caches.emplace(layers_.size());
        cachedLength = 0;
    }
    if (caches->size() != layers_.size())
        throw mx::Error("decoder got " + std::to_string(caches->size()) + " caches for " + std::to_string(layers_.size()) + " layers");
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        auto [y, c] = layers_[i]->forward(x, encoderOutput, selfMask, crossMask, std::move((*caches)[i]));
        x = y;
        (*caches)[i] = std::move(c);
    }
    if (!caches->empty() && (*caches)[0].selfKeys) cachedLength = (*caches)[0].selfKeys->shape(2);
    return {finalLayerNorm_.forward(x), std::move(*caches), cachedLength};
}

TransformerDecoderWrapper::TransformerDecoderWrapper(const CohereTranscribeConfig& config)
    : embedding_(static_cast<int>(config.vocabSize), static_cast<int>(config.decoder.configDict.hiddenSize),
                 static_cast<int>(config.decoder.configDict.maxSequenceLength)),
      core_(static_cast<int>(config.decoder.configDict.hiddenSize), static_cast<int>(config.decoder.configDict.innerSize),
            static_cast<int>(config.decoder.configDict.numAttentionHeads), static_cast<int>(config.decoder.configDict.numLayers),
            "relu") {
    registerModule("embedding", &embedding_);
    registerModule("core", &core_);
}

std::tuple<mx::Array, std::vector<CohereTranscribeDecoderLayerKVCache>, int> TransformerDecoderWrapper::forward(
    const mx::Array& tokens, const mx::Array& positions, const mx::Array& encoderOutput, const std::optional<mx::Array>& selfMask,
    const std::optional<mx::Array>& crossMask, std::optional<std::vector<CohereTranscribeDecoderLayerKVCache>> caches,
    int cachedLength) const {
    return core_.forward(embedding_.forward(tokens, positions), encoderOutput, selfMask, crossMask, std::move(caches), cachedLength);
}

}  // namespace wordloom
