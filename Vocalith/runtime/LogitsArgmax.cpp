#include "runtime/LogitsArgmax.hpp"

#include <stdexcept>
#include <string>

#include "coreml/MLMultiArray.hpp"
#include "coreml/ModelOutput.hpp"

namespace vocalith {

using platform::coreml::anyDim;
using platform::coreml::anyOrEmpty;
using platform::coreml::Finite;
using platform::coreml::ModelOutput;

std::vector<int> LogitsArgmax::argmaxPerFrame(const platform::coreml::MLMultiArray& logits, int frames) {
    const auto& shape = logits.shape();
    if (shape.size() < 3) throw std::invalid_argument("argmaxPerFrame needs logits of at least three dimensions");
    if (frames < 0 || frames > shape[1])
        throw std::out_of_range("argmaxPerFrame: " + std::to_string(frames) + " frames asked of logits with " +
                                std::to_string(shape[1]));
    if (frames == 0) return {};
    static const platform::coreml::OutputName name("Decoder", "logits");
    const auto values = ModelOutput(logits, name).values<float>({1, anyOrEmpty, anyDim}, Finite::required);
    const std::int64_t vocabulary = values.dim(2);
    // Each frame's scores where the model left them, one pass along their stride.
    const float* data = values.storage().data();
    const std::int64_t frameStride = values.strides()[1], step = values.strides()[2];
    std::vector<int> out;
    out.reserve(static_cast<std::size_t>(frames));
    for (int f = 0; f < frames; ++f) {
        const float* row = data + f * frameStride;
        std::int64_t at = 0;
        float best = row[0];
        for (std::int64_t v = 1; v < vocabulary; ++v) {
            const float x = row[v * step];
            if (x > best) {
                best = x;
                at = v;
            }
        }
        out.push_back(static_cast<int>(at));
    }
    return out;
}

}  // namespace vocalith
