#include "ConformerLayer.hpp"

#include <cmath>

namespace wordloom {

namespace mx = platform::mlx;

ConformerFeedForward::ConformerFeedForward(int dModel, int dFF) : linear1_(dModel, dFF), linear2_(dFF, dModel) {
    registerModule("linear1", &linear1_);
    registerModule("linear2", &linear2_);
}

mx::Array ConformerFeedForward::forward(const mx::Array& x) const { return linear2_.forward(mx::silu(linear1_.forward(x))); }

RelPositionMultiHeadAttention::RelPositionMultiHeadAttention(int nHead, int nFeat)
    : nHead_(nHead), dK_(nFeat / nHead), nFeat_(nFeat), scale_(std::pow(static_cast<float>(nFeat / nHead), -0.5f)),
      qkvProj_(nFeat, 3 * nFeat), posProj_(nFeat, nFeat, false), outProj_(nFeat, nFeat),
      posBiasU_(mx::Array::declared({nHead, nFeat / nHead})), posBiasV_(mx::Array::declared({nHead, nFeat / nHead})) {
    registerModule("qkv_proj", &qkvProj_);
    registerModule("pos_proj", &posProj_);
    registerModule("out_proj", &outProj_);
    registerParameter("pos_bias_u", &posBiasU_);
    registerParameter("pos_bias_v", &posBiasV_);
}

mx::Array RelPositionMultiHeadAttention::relativeShift(const mx::Array& scores) {
    const int batch = scores.shape(0), headCount = scores.shape(1), frames = scores.shape(2), positionCount = scores.shape(3);  // B, H, T, P
    const mx::Array padded = mx::pad(scores, 3, 1, 0).reshape({batch, headCount, positionCount + 1, frames});
    return mx::slice(padded, 2, 1, positionCount + 1).reshape({batch, headCount, frames, positionCount});
}

mx::Array RelPositionMultiHeadAttention::forward(const mx::Array& input, const mx::Array& positions,
                                                 const std::optional<mx::Array>& mask) const {
    const int batch = input.shape(0), frames = input.shape(1), headCount = nHead_, dK = dK_, featureCount = nFeat_;  // B, T, H, dK, d
    const mx::Array qkv = qkvProj_.forward(input);
    const auto heads = [&](const mx::Array& part, int len) { return mx::transpose(part.reshape({batch, len, headCount, dK}), {0, 2, 1, 3}); };
    const mx::Array query = heads(mx::slice(qkv, 2, 0, featureCount), frames);
    const mx::Array key = heads(mx::slice(qkv, 2, featureCount, 2 * featureCount), frames);
    const mx::Array value = heads(mx::slice(qkv, 2, 2 * featureCount, 3 * featureCount), frames);
    const mx::Array pos = positions.shape(0) == 1 && batch > 1 ? mx::repeat(positions, batch, 0) : positions;
    const int positionCount = pos.shape(1);
    const mx::Array positionHeads = heads(posProj_.forward(pos), positionCount);
    const mx::Array qu = query + posBiasU_.reshape({1, headCount, 1, dK});
    const mx::Array qv = query + posBiasV_.reshape({1, headCount, 1, dK});
    const mx::Array ac = mx::matmul(qu, mx::transpose(key, {0, 1, 3, 2}));
    const mx::Array bd = mx::slice(relativeShift(mx::matmul(qv, mx::transpose(positionHeads, {0, 1, 3, 2}))), 3, 0, frames);
    // The scale is a float32 scalar: with a narrower compute type the scores become float32.
    mx::Array scores = (ac + bd) * mx::Array::scalar(scale_);
    std::optional<mx::Array> blockMask;
    if (mask) {
        blockMask = mask->reshape({batch, 1, frames, frames});
        scores = scores + mx::astype(mx::where(*blockMask, mx::Array::scalar(-1e9f), mx::Array::scalar(0.0f)), scores.dtype());
    }
    mx::Array weights = mx::softmax(scores, -1);
    if (blockMask) weights = mx::where(*blockMask, mx::scalarLike(0.0f, weights), weights);
    const mx::Array out = mx::transpose(mx::matmul(weights, value), {0, 2, 1, 3}).reshape({batch, frames, headCount * dK});
    return outProj_.forward(out);
}

ConformerConvolution::ConformerConvolution(int dModel, int kernelSize)
    : dModel_(dModel), pointwiseConv1_(dModel, 2 * dModel, 1), depthwiseConv_(dModel, dModel, kernelSize, 1, (kernelSize - 1) / 2, dModel),
      batchNorm_(dModel), pointwiseConv2_(dModel, dModel, 1) {
    registerModule("pointwise_conv1", &pointwiseConv1_);
    registerModule("depthwise_conv", &depthwiseConv_);
    registerModule("batch_norm", &batchNorm_);
    registerModule("pointwise_conv2", &pointwiseConv2_);
}

mx::Array ConformerConvolution::forward(const mx::Array& x, const std::optional<mx::Array>& paddingMask) const {
    const mx::Array y0 = pointwiseConv1_.forward(x);
    mx::Array y = mx::slice(y0, 2, 0, dModel_) * mx::sigmoid(mx::slice(y0, 2, dModel_, 2 * dModel_));
    if (paddingMask) y = y * mx::expandDims(1.0f - mx::astype(*paddingMask, y.dtype()), -1);
    y = mx::silu(batchNorm_.forward(depthwiseConv_.forward(y)));
    return pointwiseConv2_.forward(y);
}

ConformerLayer::ConformerLayer(int dModel, int dFF, int nHeads, int convKernelSize)
    : normFeedForward1_(dModel), feedForward1_(dModel, dFF), normSelfAtt_(dModel), selfAttn_(nHeads, dModel), normConv_(dModel),
      conv_(dModel, convKernelSize), normFeedForward2_(dModel), feedForward2_(dModel, dFF), normOut_(dModel) {
    registerModule("norm_feed_forward1", &normFeedForward1_);
    registerModule("feed_forward1", &feedForward1_);
    registerModule("norm_self_att", &normSelfAtt_);
    registerModule("self_attn", &selfAttn_);
    registerModule("norm_conv", &normConv_);
    registerModule("conv", &conv_);
    registerModule("norm_feed_forward2", &normFeedForward2_);
    registerModule("feed_forward2", &feedForward2_);
    registerModule("norm_out", &normOut_);
}

mx::Array ConformerLayer::forward(const mx::Array& x0, const mx::Array& positions, const std::optional<mx::Array>& attentionMask,
                                  const std::optional<mx::Array>& paddingMask) const {
    mx::Array x = x0;
    x = x + feedForward1_.forward(normFeedForward1_.forward(x)) * mx::scalarLike(0.5f, x);
    x = x + selfAttn_.forward(normSelfAtt_.forward(x), positions, attentionMask);
    x = x + conv_.forward(normConv_.forward(x), paddingMask);
    x = x + feedForward2_.forward(normFeedForward2_.forward(x)) * mx::scalarLike(0.5f, x);
    return normOut_.forward(x);
}

}  // namespace wordloom
