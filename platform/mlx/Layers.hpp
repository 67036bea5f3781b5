#pragma once
// The layers wordloom's networks are built of, with the parameter names and layouts of their
// weight files (linear [out, in], convolutions channels last [out, kernel..., in / groups]).
// Parameters are only declared until they are loaded, so building a layer allocates nothing.
#include <optional>
#include <utility>

#include "mlx/Module.hpp"
#include "mlx/Ops.hpp"

namespace platform::mlx::nn {

class Linear : public Module {
public:
    Linear(int inputDims, int outputDims, bool bias = true);
    Array forward(const Array& x) const;
    bool quantizable() const override { return true; }
    void toQuantized(int groupSize, int bits) override;
    bool isQuantized() const { return bits_ > 0; }
    // The weight as [out, in] values (dequantized when the layer is quantized).
    Array denseWeight() const;

private:
    int in_, out_;
    bool hasBias_;
    int groupSize_ = 0, bits_ = 0;
    Array weight_, bias_, scales_, biases_;
};

class Embedding : public Module {
public:
    Embedding(int count, int dims);
    Array forward(const Array& ids) const;  // [...] ids -> [..., dims]
    bool quantizable() const override { return true; }
    void toQuantized(int groupSize, int bits) override;
    bool isQuantized() const { return bits_ > 0; }

private:
    int count_, dims_;
    int groupSize_ = 0, bits_ = 0;
    Array weight_, scales_, biases_;
};

class Conv1d : public Module {
public:
    Conv1d(int in, int out, int kernel, int stride = 1, int padding = 0, int groups = 1, bool bias = true);
    Array forward(const Array& x) const;  // [B, T, in] -> [B, T', out]

private:
    int stride_, padding_, groups_;
    bool hasBias_;
    Array weight_, bias_;
};

class Conv2d : public Module {
public:
    Conv2d(int in, int out, std::pair<int, int> kernel, std::pair<int, int> stride, std::pair<int, int> padding, int groups = 1,
           bool bias = true);
    Array forward(const Array& x) const;  // [B, H, W, in] -> [B, H', W', out]

private:
    std::pair<int, int> stride_, padding_;
    int groups_;
    bool hasBias_;
    Array weight_, bias_;
};

class LayerNorm : public Module {
public:
    explicit LayerNorm(int dims, float eps = 1e-5f);
    Array forward(const Array& x) const;

private:
    float eps_;
    Array weight_, bias_;
};

// Inference form only: the stored running statistics normalise each channel (the last axis).
class BatchNorm : public Module {
public:
    explicit BatchNorm(int features, float eps = 1e-5f);
    Array forward(const Array& x) const;

private:
    float eps_;
    Array weight_, bias_, runningMean_, runningVar_;
};

// Gates in the order input, forget, cell candidate, output.
class LSTM : public Module {
public:
    LSTM(int inputSize, int hiddenSize, bool bias = true);
    // x [B, L, in], optional initial hidden and cell [B, hidden] -> (all hidden, all cell) [B, L, hidden].
    std::pair<Array, Array> forward(const Array& x, const std::optional<Array>& hidden, const std::optional<Array>& cell) const;

private:
    int hidden_;
    bool hasBias_;
    Array wx_, wh_, bias_;
};

}  // namespace platform::mlx::nn
