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

mx::Array RelPositionMultiHeadAttention::relativeShift(const mx::Array& s) {
    const int B = s.shape(0), H = s.shape(1), T = s.shape(2), P = s.shape(3);
    const mx::Array padded = mx::pad(s, 3, 1, 0).reshape({B, H, P + 1, T});
    return mx::slice(padded, 2, 1, P + 1).reshape({B, H, T, P});
}

mx::Array RelPositionMultiHeadAttention::forward(const mx::Array& x, const mx::Array& positions,
                                                 const std::optional<mx::Array>& mask) const {
    const int B = x.shape(0), T = x.shape(1), H = nHead_, dK = dK_, d = nFeat_;
    const mx::Array qkv = qkvProj_.forward(x);
    const auto heads = [&](const mx::Array& part, int len) { return mx::transpose(part.reshape({B, len, H, dK}), {0, 2, 1, 3}); };
    const mx::Array q = heads(mx::slice(qkv, 2, 0, d), T);
    const mx::Array k = heads(mx::slice(qkv, 2, d, 2 * d), T);
    const mx::Array v = heads(mx::slice(qkv, 2, 2 * d, 3 * d), T);
    const mx::Array pos = positions.shape(0) == 1 && B > 1 ? mx::repeat(positions, B, 0) : positions;
    const int P = pos.shape(1);
    const mx::Array p = heads(posProj_.forward(pos), P);
    const mx::Array qu = q + posBiasU_.reshape({1, H, 1, dK});
    const mx::Array qv = q + posBiasV_.reshape({1, H, 1, dK});
    const mx::Array ac = mx::matmul(qu, mx::transpose(k, {0, 1, 3, 2}));
    const mx::Array bd = mx::slice(relativeShift(mx::matmul(qv, mx::transpose(p, {0, 1, 3, 2}))), 3, 0, T);
    // The scale is a float32 scalar: with a narrower compute type the scores become float32.
    mx::Array scores = (ac + bd) * mx::Array::scalar(scale_);
    std::optional<mx::Array> m;
    if (mask) {
        m = mask->reshape({B, 1, T, T});
        scores = scores + mx::astype(mx::where(*m, mx::Array::scalar(-1e9f), mx::Array::scalar(0.0f)), scores.dtype());
    }
    mx::Array weights = mx::softmax(scores, -1);
    if (m) weights = mx::where(*m, mx::scalarLike(0.0f, weights), weights);
    const mx::Array out = mx::transpose(mx::matmul(weights, v), {0, 2, 1, 3}).reshape({B, T, H * dK});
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
