#pragma once
// The Silero voice activity network (16 kHz branch): one speech probability per 512 samples.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mlx/Layers.hpp"

namespace wordloom {

class SileroVAD : public platform::mlx::nn::Module {
public:
    static constexpr int kChunk = 512;
    static constexpr int kContext = 64;

    SileroVAD();

    // Reads "model.safetensors" of the folder, remaps its keys and sets every parameter strictly.
    // Throws platform::mlx::Error for an unreadable file or a key or shape mismatch.
    static std::unique_ptr<SileroVAD> load(const std::string& folder);
    // "vad_16k." keys lose the prefix, "vad_8k." keys are dropped, others stay.
    static platform::mlx::ArrayMap remapVadWeights(const platform::mlx::ArrayMap& weights);

    // One pass over x [1, L]: (probability [1], state [2, 1, 128]).
    std::pair<platform::mlx::Array, platform::mlx::Array> step(const platform::mlx::Array& x,
                                                               const std::optional<platform::mlx::Array>& state) const;

    // One probability per 512 samples of the whole buffer (zero-padded to a multiple of 512).
    std::vector<float> speechProbabilities(std::span<const float> samples) const;

    // Per-caller state: LSTM memory, the last 64 samples and what is not yet a whole chunk.
    class Stream {
    public:
        explicit Stream(const SileroVAD& vad);
        std::vector<float> process(std::span<const float> samples);
        std::size_t pendingCount() const { return pending_.size(); }
        const std::vector<float>& context() const { return context_; }

    private:
        const SileroVAD* vad_;
        std::optional<platform::mlx::Array> state_;
        std::vector<float> context_;
        std::vector<float> pending_;
    };

private:
    platform::mlx::nn::Conv1d stftConv_, conv1_, conv2_, conv3_, conv4_;
    platform::mlx::nn::LSTM lstm_;
    platform::mlx::nn::Conv1d finalConv_;
};

}  // namespace wordloom
