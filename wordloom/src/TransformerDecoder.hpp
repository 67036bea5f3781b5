#pragma once
// The text decoder: token and fixed position embeddings, pre-normalised self-attention over cached
// keys and values, cross-attention to the encoder states, feed-forward, final layer normalisation.
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "CohereTranscribeConfig.hpp"
#include "mlx/Layers.hpp"

namespace wordloom {

struct CohereTranscribeDecoderLayerKVCache {
    std::optional<platform::mlx::Array> selfKeys, selfValues;    // [B, A, S, hd]
    std::optional<platform::mlx::Array> crossKeys, crossValues;  // [B, A, T', hd]
    bool isCrossUpdated = false;
};

class FixedPositionalEncoding {
public:
    FixedPositionalEncoding(int hiddenSize, int maxSequenceLength);
    // positions [B, n] -> [B, n, h]; a position outside the table is refused (platform::mlx::Error).
    platform::mlx::Array lookup(const platform::mlx::Array& positions) const;
    // The whole table, float32 [L, h].
    platform::mlx::Array table() const;

private:
    // Rows are computed for the positions asked for, so building the decoder allocates no table
    // sized by the configuration before the checkpoint has confirmed it.
    platform::mlx::Array rows(const std::vector<float>& positions) const;

    int hiddenSize_, maxSequenceLength_;
};

class DecoderAttention : public platform::mlx::nn::Module {
public:
    DecoderAttention(int hiddenSize, int numHeads, int layerIdx);
    // Self-attention when no source is given; cross-attention projects the source once into the cache.
    std::pair<platform::mlx::Array, CohereTranscribeDecoderLayerKVCache> forward(
        const platform::mlx::Array& x, const std::optional<platform::mlx::Array>& source,
        const std::optional<platform::mlx::Array>& mask, CohereTranscribeDecoderLayerKVCache cache, bool cross) const;

private:
    platform::mlx::Array splitHeads(const platform::mlx::Array& x) const;
    int hiddenSize_, numHeads_, headDim_, layerIdx_;
    float scale_;
    platform::mlx::nn::Linear qkvProj_, outProj_;
};

class DecoderFeedForward : public platform::mlx::nn::Module {
public:
    DecoderFeedForward(int hiddenSize, int innerSize, const std::string& activation);
    platform::mlx::Array forward(const platform::mlx::Array& x) const;
    const std::string& activation() const { return hiddenAct_; }

private:
    std::string hiddenAct_;
    platform::mlx::nn::Linear denseIn_, denseOut_;
};

class TransformerDecoderLayer : public platform::mlx::nn::Module {
public:
    TransformerDecoderLayer(int hiddenSize, int innerSize, int numHeads, int layerIdx, const std::string& activation);
    std::pair<platform::mlx::Array, CohereTranscribeDecoderLayerKVCache> forward(
        const platform::mlx::Array& x, const platform::mlx::Array& encoderOutput, const std::optional<platform::mlx::Array>& selfMask,
        const std::optional<platform::mlx::Array>& crossMask, CohereTranscribeDecoderLayerKVCache cache) const;

private:
    platform::mlx::nn::LayerNorm layerNorm1_;
    DecoderAttention firstSubLayer_;
    platform::mlx::nn::LayerNorm layerNorm2_;
    DecoderAttention secondSubLayer_;
    platform::mlx::nn::LayerNorm layerNorm3_;
    DecoderFeedForward thirdSubLayer_;
};

class TransformerDecoderEmbedding : public platform::mlx::nn::Module {
public:
    TransformerDecoderEmbedding(int vocabSize, int hiddenSize, int maxSequenceLength);
    platform::mlx::Array forward(const platform::mlx::Array& tokens, const platform::mlx::Array& positions) const;
    const FixedPositionalEncoding& positionEmbedding() const { return positionEmbedding_; }

private:
    platform::mlx::nn::Embedding tokenEmbedding_;
    platform::mlx::nn::LayerNorm layerNorm_;
    FixedPositionalEncoding positionEmbedding_;
};

class TransformerDecoderCore : public platform::mlx::nn::Module {
public:
    TransformerDecoderCore(int hiddenSize, int innerSize, int numHeads, int numLayers, const std::string& activation);
    std::tuple<platform::mlx::Array, std::vector<CohereTranscribeDecoderLayerKVCache>, int> forward(
        platform::mlx::Array x, const platform::mlx::Array& encoderOutput, const std::optional<platform::mlx::Array>& selfMask,
        const std::optional<platform::mlx::Array>& crossMask, std::optional<std::vector<CohereTranscribeDecoderLayerKVCache>> caches,
        int cachedLength) const;

private:
    std::vector<std::unique_ptr<TransformerDecoderLayer>> layers_;
    platform::mlx::nn::ModuleList layerList_;
    platform::mlx::nn::LayerNorm finalLayerNorm_;
};

class TransformerDecoderWrapper : public platform::mlx::nn::Module {
public:
    explicit TransformerDecoderWrapper(const CohereTranscribeConfig& config);
    // (hidden [B, n, h], updated caches, positions now held).
    std::tuple<platform::mlx::Array, std::vector<CohereTranscribeDecoderLayerKVCache>, int> forward(
        const platform::mlx::Array& tokens, const platform::mlx::Array& positions, const platform::mlx::Array& encoderOutput,
        const std::optional<platform::mlx::Array>& selfMask, const std::optional<platform::mlx::Array>& crossMask,
        std::optional<std::vector<CohereTranscribeDecoderLayerKVCache>> caches, int cachedLength) const;
    const TransformerDecoderEmbedding& embedding() const { return embedding_; }

private:
    TransformerDecoderEmbedding embedding_;
    TransformerDecoderCore core_;
};

}  // namespace wordloom
