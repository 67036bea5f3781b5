#pragma once
// One conformer block: half-step feed-forward, relative-position self-attention, convolution
// module, second half-step feed-forward and a closing layer normalisation.
#include <optional>

#include "mlx/Layers.hpp"

namespace wordloom {

class ConformerFeedForward : public platform::mlx::nn::Module {
public:
    ConformerFeedForward(int dModel, int dFF);
    platform::mlx::Array forward(const platform::mlx::Array& x) const;

private:
    platform::mlx::nn::Linear linear1_, linear2_;
};

class RelPositionMultiHeadAttention : public platform::mlx::nn::Module {
public:
    RelPositionMultiHeadAttention(int nHead, int nFeat);
    // x [B, T, d]; positions [1 or B, 2T - 1, d]; mask [B, T, T] boolean, true = do not attend.
    platform::mlx::Array forward(const platform::mlx::Array& x, const platform::mlx::Array& positions,
                                 const std::optional<platform::mlx::Array>& mask) const;
    // [B, H, T, P] position scores to [B, H, T, P] scores by relative distance (see the block's notes).
    static platform::mlx::Array relativeShift(const platform::mlx::Array& s);

private:
    int nHead_, dK_, nFeat_;
    float scale_;
    platform::mlx::nn::Linear qkvProj_, posProj_, outProj_;
    platform::mlx::Array posBiasU_, posBiasV_;
};

class ConformerConvolution : public platform::mlx::nn::Module {
public:
    ConformerConvolution(int dModel, int kernelSize);
    // x [B, T, d]; paddingMask [B, T] boolean, true = padding frame.
    platform::mlx::Array forward(const platform::mlx::Array& x, const std::optional<platform::mlx::Array>& paddingMask) const;

private:
    int dModel_;
    platform::mlx::nn::Conv1d pointwiseConv1_, depthwiseConv_;
    platform::mlx::nn::BatchNorm batchNorm_;
    platform::mlx::nn::Conv1d pointwiseConv2_;
};

class ConformerLayer : public platform::mlx::nn::Module {
public:
    // Dropout has rate 0 in inference and no parameters, so the layer keeps none.
    ConformerLayer(int dModel, int dFF, int nHeads, int convKernelSize);
    platform::mlx::Array forward(const platform::mlx::Array& x, const platform::mlx::Array& positions,
                                 const std::optional<platform::mlx::Array>& attentionMask,
                                 const std::optional<platform::mlx::Array>& paddingMask) const;

private:
    platform::mlx::nn::LayerNorm normFeedForward1_;
    ConformerFeedForward feedForward1_;
    platform::mlx::nn::LayerNorm normSelfAtt_;
    RelPositionMultiHeadAttention selfAttn_;
    platform::mlx::nn::LayerNorm normConv_;
    ConformerConvolution conv_;
    platform::mlx::nn::LayerNorm normFeedForward2_;
    ConformerFeedForward feedForward2_;
    platform::mlx::nn::LayerNorm normOut_;
};

}  // namespace wordloom
