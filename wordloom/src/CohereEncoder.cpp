#include "CohereEncoder.hpp"

#include "mlx/Ops.hpp"

namespace wordloom {

namespace mx = platform::mlx;

ConvSubsampling::ConvSubsampling(const CohereTranscribeAudioEncoderConfig& c)
    : conv0_(1, static_cast<int>(c.subsamplingConvChannels), {3, 3}, {2, 2}, {1, 1}),
      conv2_(static_cast<int>(c.subsamplingConvChannels), static_cast<int>(c.subsamplingConvChannels), {3, 3}, {2, 2}, {1, 1},
             static_cast<int>(c.subsamplingConvChannels)),
      conv3_(static_cast<int>(c.subsamplingConvChannels), static_cast<int>(c.subsamplingConvChannels), {1, 1}, {1, 1}, {0, 0}),
      conv5_(static_cast<int>(c.subsamplingConvChannels), static_cast<int>(c.subsamplingConvChannels), {3, 3}, {2, 2}, {1, 1},
             static_cast<int>(c.subsamplingConvChannels)),
      conv6_(static_cast<int>(c.subsamplingConvChannels), static_cast<int>(c.subsamplingConvChannels), {1, 1}, {1, 1}, {0, 0}),
      out_(static_cast<int>(c.subsamplingConvChannels * (c.featIn / c.subsamplingFactor)), static_cast<int>(c.dModel)) {
    registerModule("conv0", &conv0_);
    registerModule("conv2", &conv2_);
    registerModule("conv3", &conv3_);
    registerModule("conv5", &conv5_);
    registerModule("conv6", &conv6_);
    registerModule("out", &out_);
}

mx::Array ConvSubsampling::subsampledLengths(const mx::Array& lengths) {
    // True division: intermediate lengths stay fractional.
    return (mx::astype(lengths, mx::Dtype::float32) + (2.0f * 1 - 3)) / 2.0f + 1.0f;
}

mx::Array ConvSubsampling::lengthMask(const mx::Array& x, const mx::Array& lengths) {
    const int B = x.shape(0), T = x.shape(1);
    mx::Array valid = mx::less(mx::arange(0, T).reshape({1, T}), lengths.reshape({B, 1}));
    while (valid.ndim() < x.ndim()) valid = mx::expandDims(valid, -1);
    return mx::astype(valid, x.dtype());
}

std::pair<mx::Array, mx::Array> ConvSubsampling::forward(const mx::Array& features, const mx::Array& lengths) const {
    mx::Array activations = mx::expandDims(mx::transpose(features, {0, 2, 1}), -1);  // [B, T, featIn, 1]
    activations = activations * lengthMask(activations, lengths);
    activations = mx::relu(conv0_.forward(activations));
    const mx::Array l1 = subsampledLengths(lengths);
    activations = activations * lengthMask(activations, l1);
    activations = mx::relu(conv3_.forward(conv2_.forward(activations)));
    const mx::Array l2 = subsampledLengths(l1);
    activations = activations * lengthMask(activations, l2);
    activations = mx::relu(conv6_.forward(conv5_.forward(activations)));
    const mx::Array l3 = mx::astype(subsampledLengths(l2), mx::Dtype::int32);
    activations = activations * lengthMask(activations, l3);
    const int batch = activations.shape(0), frames = activations.shape(1), featureBins = activations.shape(2), channels = activations.shape(3);  // B, T, F, C
    activations = mx::transpose(activations, {0, 1, 3, 2}).reshape({batch, frames, channels * featureBins});
    return {out_.forward(activations), l3};
}

mx::Array RelPositionalEncoding::computePositionalTable(const mx::Array& positions, mx::Dtype dtype) const {
    const int rows = positions.shape(0);
    const mx::Array div = mx::exp(mx::arange(0.0f, static_cast<float>(dModel_), 2.0f) * (-9.2103405f / static_cast<float>(dModel_)));
    const mx::Array a = mx::matmul(positions.reshape({rows, 1}), div.reshape({1, -1}));  // [rows, d/2]
    const mx::Array table = mx::stack({mx::sin(a), mx::cos(a)}, -1).reshape({rows, dModel_});
    return mx::astype(mx::expandDims(table, 0), dtype);
}

void RelPositionalEncoding::extendPositionalTable(int length, mx::Dtype dtype) {
    if (pe_ && pe_->shape(1) >= 2 * length - 1 && pe_->dtype() == dtype) return;
    const int n = std::max(length, maxLen_);
    pe_ = computePositionalTable(mx::arange(static_cast<float>(n - 1), static_cast<float>(-n), -1.0f), dtype);
}

mx::Array RelPositionalEncoding::forward(const mx::Array& x) {
    const int T = x.shape(1);
    extendPositionalTable(T, x.dtype());
    const int center = pe_->shape(1) / 2;
    return mx::slice(*pe_, 1, center + 1 - T, center + T);
}

ConformerEncoder::ConformerEncoder(const CohereTranscribeAudioEncoderConfig& c)
    : dModel_(static_cast<int>(c.dModel)), nLayers_(static_cast<int>(c.nLayers)), subsampling_(c),
      positionalEncoding_(static_cast<int>(c.dModel), static_cast<int>(c.posEmbMaxLen)) {
    registerModule("subsampling", &subsampling_);
    for (int i = 0; i < nLayers_; ++i) {
        layers_.push_back(std::make_unique<ConformerLayer>(dModel_, static_cast<int>(c.dModel * c.ffExpansionFactor),
                                                           static_cast<int>(c.nHeads), static_cast<int>(c.convKernelSize)));
        layerList_.append(layers_.back().get());
    }
    registerModule("layers", &layerList_);
}

std::pair<mx::Array, mx::Array> ConformerEncoder::encoderMasks(const mx::Array& lengths, int frames) {
    const int B = lengths.shape(0);
    const mx::Array valid = mx::less(mx::arange(0, frames).reshape({1, frames}), lengths.reshape({B, 1}));
    const mx::Array attention = mx::logicalNot(mx::logicalAnd(valid.reshape({B, 1, frames}), valid.reshape({B, frames, 1})));
    return {mx::logicalNot(valid), attention};
}

std::pair<mx::Array, mx::Array> ConformerEncoder::forward(const mx::Array& features, const std::optional<mx::Array>& lengths) {
    const int B = features.shape(0), T = features.shape(2);
    const mx::Array lens = lengths ? mx::astype(*lengths, mx::Dtype::int32) : mx::full({B}, static_cast<float>(T), mx::Dtype::int32);
    auto [x, lens2] = subsampling_.forward(features, lens);
    const mx::Array positions = positionalEncoding_.forward(x);
    const auto [padding, attention] = encoderMasks(lens2, x.shape(1));
    for (const auto& layer : layers_) x = layer->forward(x, positions, attention, padding);
    return {x, lens2};
}

}  // namespace wordloom
