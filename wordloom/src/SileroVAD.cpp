#include "SileroVAD.hpp"

#include "mlx/Safetensors.hpp"

namespace wordloom {

namespace mx = platform::mlx;

SileroVAD::SileroVAD()
    : stftConv_(1, 258, 256, 128, 0, 1, false), conv1_(129, 128, 3, 1, 1), conv2_(128, 64, 3, 2, 1), conv3_(64, 64, 3, 2, 1),
      conv4_(64, 128, 3, 1, 1), lstm_(128, 128), finalConv_(128, 1, 1) {
    registerModule("stft_conv", &stftConv_);
    registerModule("conv1", &conv1_);
    registerModule("conv2", &conv2_);
    registerModule("conv3", &conv3_);
    registerModule("conv4", &conv4_);
    registerModule("lstm", &lstm_);
    registerModule("final_conv", &finalConv_);
}

mx::ArrayMap SileroVAD::remapVadWeights(const mx::ArrayMap& weights) {
    mx::ArrayMap out;
    for (const auto& [key, value] : weights) {
        std::string k = key;
        if (k.rfind("vad_16k.", 0) == 0) k = k.substr(8);
        if (k.rfind("vad_8k.", 0) == 0) continue;
        out.insert_or_assign(k, value);
    }
    return out;
}

std::unique_ptr<SileroVAD> SileroVAD::load(const std::string& folder) {
    auto vad = std::make_unique<SileroVAD>();
    vad->loadWeights(remapVadWeights(mx::loadSafetensors(folder + "/model.safetensors")));
    vad->setTraining(false);
    return vad;
}

std::pair<mx::Array, mx::Array> SileroVAD::step(const mx::Array& x, const std::optional<mx::Array>& state) const {
    const int L = x.shape(-1);
    if (L < 65) throw mx::Error("voice activity input of " + std::to_string(L) + " samples is too short");
    // Right reflection padding: samples L-2 down to L-65.
    std::vector<std::int32_t> idx(kContext);
    for (int i = 0; i < kContext; ++i) idx[static_cast<std::size_t>(i)] = L - 2 - i;
    const mx::Array padded = mx::concatenate({x, mx::take(x, mx::Array::fromInts(idx, {kContext}), 1)}, 1);
    const mx::Array spec = stftConv_.forward(mx::expandDims(padded, -1));  // [1, frames, 258]
    const mx::Array re = mx::slice(spec, 2, 0, 129), im = mx::slice(spec, 2, 129, 258);
    mx::Array h = mx::sqrt(re * re + im * im);
    h = mx::relu(conv1_.forward(h));
    h = mx::relu(conv2_.forward(h));
    h = mx::relu(conv3_.forward(h));
    h = mx::relu(conv4_.forward(h));
    std::optional<mx::Array> h0, c0;
    if (state) {
        h0 = mx::squeeze(mx::slice(*state, 0, 0, 1), 0);
        c0 = mx::squeeze(mx::slice(*state, 0, 1, 2), 0);
    }
    const auto [hs, cs] = lstm_.forward(h, h0, c0);
    const int steps = hs.shape(1);
    const mx::Array newState = mx::stack({mx::slice(hs, 1, steps - 1, steps).reshape({1, 128}),
                                          mx::slice(cs, 1, steps - 1, steps).reshape({1, 128})},
                                         0);  // [2, 1, 128]
    const mx::Array out = mx::sigmoid(finalConv_.forward(mx::relu(hs)));  // [1, steps, 1]
    return {mx::mean(mx::squeeze(out, -1), 1), newState};
}

std::vector<float> SileroVAD::speechProbabilities(std::span<const float> samples) const {
    std::vector<float> buf(samples.begin(), samples.end());
    if (buf.size() % kChunk != 0) buf.resize((buf.size() / kChunk + 1) * kChunk, 0.0f);
    Stream s(*this);
    return s.process(buf);
}

SileroVAD::Stream::Stream(const SileroVAD& vad) : vad_(&vad), context_(kContext, 0.0f) {}

std::vector<float> SileroVAD::Stream::process(std::span<const float> samples) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    std::size_t consumed = 0;
    std::vector<mx::Array> probs;
    std::vector<float> input(kContext + kChunk);
    while (pending_.size() - consumed >= static_cast<std::size_t>(kChunk)) {
        std::copy(context_.begin(), context_.end(), input.begin());
        std::copy(pending_.begin() + static_cast<std::ptrdiff_t>(consumed),
                  pending_.begin() + static_cast<std::ptrdiff_t>(consumed + kChunk), input.begin() + kContext);
        auto [p, st] = vad_->step(mx::Array::fromFloats(input, {1, kContext + kChunk}), state_);
        state_ = st;
        probs.push_back(p);
        std::copy(input.end() - kContext, input.end(), context_.begin());
        consumed += kChunk;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
    if (probs.empty()) return {};
    const mx::Array all = mx::concatenate(probs, 0);
    mx::eval({all, *state_});
    return all.toFloats();
}

}  // namespace wordloom
