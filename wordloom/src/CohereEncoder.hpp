#pragma once
// The conformer encoder: convolutional subsampling by 8, relative positions, masks from the valid
// lengths and the stack of conformer layers.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "CohereTranscribeConfig.hpp"
#include "ConformerLayer.hpp"
#include "mlx/Layers.hpp"

namespace wordloom {

class ConvSubsampling : public platform::mlx::nn::Module {
public:
    explicit ConvSubsampling(const CohereTranscribeAudioEncoderConfig& config);
    // features [B, featIn, T], lengths [B] int32 -> (x [B, T', dModel], lengths' [B] int32).
    std::pair<platform::mlx::Array, platform::mlx::Array> forward(const platform::mlx::Array& features,
                                                                  const platform::mlx::Array& lengths) const;

    static platform::mlx::Array subsampledLengths(const platform::mlx::Array& lengths);
    static platform::mlx::Array lengthMask(const platform::mlx::Array& x, const platform::mlx::Array& lengths);

private:
    platform::mlx::nn::Conv2d conv0_, conv2_, conv3_, conv5_, conv6_;
    platform::mlx::nn::Linear out_;
};

// Sinusoids for relative positions N-1 ... -(N-1); built on first use, kept, rebuilt when too short
// or of another element type.
class RelPositionalEncoding {
public:
    RelPositionalEncoding(int dModel, int maxLen) : dModel_(dModel), maxLen_(maxLen) {}
    // The 2T' - 1 rows for positions T'-1 ... -(T'-1): [1, 2T' - 1, dModel].
    platform::mlx::Array forward(const platform::mlx::Array& x);
    void extendPositionalTable(int length, platform::mlx::Dtype dtype);
    platform::mlx::Array computePositionalTable(const platform::mlx::Array& positions, platform::mlx::Dtype dtype) const;
    const std::optional<platform::mlx::Array>& table() const { return pe_; }

private:
    int dModel_, maxLen_;
    std::optional<platform::mlx::Array> pe_;
};

class ConformerEncoder : public platform::mlx::nn::Module {
public:
    explicit ConformerEncoder(const CohereTranscribeAudioEncoderConfig& config);
    // features [B, featIn, T]; lengths [B] (all T when absent) -> (encoded [B, T', dModel], lengths' [B]).
    // Not reentrant: it updates the positional table.
    std::pair<platform::mlx::Array, platform::mlx::Array> forward(const platform::mlx::Array& features,
                                                                  const std::optional<platform::mlx::Array>& lengths);
    // (padding mask [B, T'], attention mask [B, T', T']), true at padding.
    static std::pair<platform::mlx::Array, platform::mlx::Array> encoderMasks(const platform::mlx::Array& lengths, int frames);

    RelPositionalEncoding& positionalEncoding() { return positionalEncoding_; }

private:
    int dModel_, nLayers_;
    ConvSubsampling subsampling_;
    RelPositionalEncoding positionalEncoding_;
    std::vector<std::unique_ptr<ConformerLayer>> layers_;
    platform::mlx::nn::ModuleList layerList_;
};

}  // namespace wordloom
