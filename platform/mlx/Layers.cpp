#include "mlx/Layers.hpp"

namespace platform::mlx::nn {

namespace {

void checkQuantization(int dims, int groupSize, int bits) {
    if (!supportedQuantization(groupSize, bits) || dims % groupSize != 0 || (dims * bits) % 32 != 0)
        throw Error("cannot quantize width " + std::to_string(dims) + " with group size " + std::to_string(groupSize) + " and " +
                    std::to_string(bits) + " bits");
}

}  // namespace

Linear::Linear(int inputDims, int outputDims, bool bias)
    : in_(inputDims), out_(outputDims), hasBias_(bias), weight_(Array::declared({outputDims, inputDims})) {
    registerParameter("weight", &weight_);
    if (bias) {
        bias_ = Array::declared({outputDims});
        registerParameter("bias", &bias_);
    }
}

void Linear::toQuantized(int groupSize, int bits) {
    checkQuantization(in_, groupSize, bits);
    groupSize_ = groupSize;
    bits_ = bits;
    weight_ = Array::declared({out_, in_ * bits / 32}, Dtype::uint32);
    scales_ = Array::declared({out_, in_ / groupSize});
    biases_ = Array::declared({out_, in_ / groupSize});
    clearParameters();
    registerParameter("weight", &weight_);
    registerParameter("scales", &scales_);
    registerParameter("biases", &biases_);
    if (hasBias_) registerParameter("bias", &bias_);
}

Array Linear::denseWeight() const {
    return isQuantized() ? dequantize(weight_, scales_, biases_, groupSize_, bits_) : weight_;
}

Array Linear::forward(const Array& x) const {
    return linear(x, denseWeight(), hasBias_ ? std::optional<Array>(bias_) : std::nullopt);
}

Embedding::Embedding(int count, int dims) : count_(count), dims_(dims), weight_(Array::declared({count, dims})) {
    registerParameter("weight", &weight_);
}

void Embedding::toQuantized(int groupSize, int bits) {
    checkQuantization(dims_, groupSize, bits);
    groupSize_ = groupSize;
    bits_ = bits;
    weight_ = Array::declared({count_, dims_ * bits / 32}, Dtype::uint32);
    scales_ = Array::declared({count_, dims_ / groupSize});
    biases_ = Array::declared({count_, dims_ / groupSize});
    clearParameters();
    registerParameter("weight", &weight_);
    registerParameter("scales", &scales_);
    registerParameter("biases", &biases_);
}

Array Embedding::forward(const Array& ids) const {
    for (std::int32_t id : ids.toInts())
        if (id < 0 || id >= count_) throw Error("token id " + std::to_string(id) + " outside the embedding table");
    const Array flat = ids.reshape({-1});
    Shape s = ids.shape();
    s.push_back(dims_);
    if (!isQuantized()) return take(weight_, flat, 0).reshape(s);
    return dequantize(take(weight_, flat, 0), take(scales_, flat, 0), take(biases_, flat, 0), groupSize_, bits_).reshape(s);
}

Conv1d::Conv1d(int in, int out, int kernel, int stride, int padding, int groups, bool bias)
    : stride_(stride), padding_(padding), groups_(groups), hasBias_(bias), weight_(Array::declared({out, kernel, in / groups})) {
    registerParameter("weight", &weight_);
    if (bias) {
        bias_ = Array::declared({out});
        registerParameter("bias", &bias_);
    }
}

Array Conv1d::forward(const Array& x) const {
    Array y = conv1d(x, weight_, stride_, padding_, groups_);
    return hasBias_ ? y + bias_ : y;
}

Conv2d::Conv2d(int in, int out, std::pair<int, int> kernel, std::pair<int, int> stride, std::pair<int, int> padding, int groups,
               bool bias)
    : stride_(stride), padding_(padding), groups_(groups), hasBias_(bias),
      weight_(Array::declared({out, kernel.first, kernel.second, in / groups})) {
    registerParameter("weight", &weight_);
    if (bias) {
        bias_ = Array::declared({out});
        registerParameter("bias", &bias_);
    }
}

Array Conv2d::forward(const Array& x) const {
    Array y = conv2d(x, weight_, stride_, padding_, groups_);
    return hasBias_ ? y + bias_ : y;
}

LayerNorm::LayerNorm(int dims, float eps) : eps_(eps), weight_(Array::declared({dims})), bias_(Array::declared({dims})) {
    registerParameter("weight", &weight_);
    registerParameter("bias", &bias_);
}

Array LayerNorm::forward(const Array& x) const { return layerNorm(x, weight_, bias_, eps_); }

BatchNorm::BatchNorm(int features, float eps)
    : eps_(eps), weight_(Array::declared({features})), bias_(Array::declared({features})), runningMean_(Array::declared({features})),
      runningVar_(Array::declared({features})) {
    registerParameter("weight", &weight_);
    registerParameter("bias", &bias_);
    registerParameter("running_mean", &runningMean_);
    registerParameter("running_var", &runningVar_);
}

Array BatchNorm::forward(const Array& x) const {
    return (x - runningMean_) / sqrt(runningVar_ + eps_) * weight_ + bias_;
}

LSTM::LSTM(int inputSize, int hiddenSize, bool bias)
    : hidden_(hiddenSize), hasBias_(bias), wx_(Array::declared({4 * hiddenSize, inputSize})),
      wh_(Array::declared({4 * hiddenSize, hiddenSize})) {
    registerParameter("Wx", &wx_);
    registerParameter("Wh", &wh_);
    if (bias) {
        bias_ = Array::declared({4 * hiddenSize});
        registerParameter("bias", &bias_);
    }
}

std::pair<Array, Array> LSTM::forward(const Array& input, const std::optional<Array>& hidden, const std::optional<Array>& cell) const {
    if (input.ndim() != 3) throw Error("LSTM input must be [B, L, features]");
    const int batch = input.shape(0), length = input.shape(1), units = hidden_;
    const Array pre = linear(input, wx_, hasBias_ ? std::optional<Array>(bias_) : std::nullopt);  // [B, L, 4H]
    Array hiddenState = hidden ? hidden->reshape({batch, units}) : zeros({batch, units});
    Array cellState = cell ? cell->reshape({batch, units}) : zeros({batch, units});
    std::vector<Array> hs, cs;
    for (int step = 0; step < length; ++step) {
        const Array gates = squeeze(slice(pre, 1, step, step + 1), 1) + linear(hiddenState, wh_, std::nullopt);
        const Array inputGate = sigmoid(slice(gates, 1, 0, units));
        const Array forgetGate = sigmoid(slice(gates, 1, units, 2 * units));
        const Array candidate = tanh(slice(gates, 1, 2 * units, 3 * units));
        const Array outputGate = sigmoid(slice(gates, 1, 3 * units, 4 * units));
        cellState = forgetGate * cellState + inputGate * candidate;
        hiddenState = outputGate * tanh(cellState);
        hs.push_back(hiddenState);
        cs.push_back(cellState);
    }
    if (length == 0) return {zeros({batch, 0, units}), zeros({batch, 0, units})};
    return {stack(hs, 1), stack(cs, 1)};
}

}  // namespace platform::mlx::nn
