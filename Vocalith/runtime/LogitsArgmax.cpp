#include "runtime/LogitsArgmax.hpp"

#include <stdexcept>
#include <string>

#include "accelerate/vDSP.hpp"
#include "accelerate/vImage.hpp"
#include "coreml/MLMultiArray.hpp"

namespace vocalith {

using namespace platform::accelerate;
using platform::coreml::MLMultiArrayDataType;

std::vector<int> LogitsArgmax::argmaxPerFrame(const platform::coreml::MLMultiArray& logits, int frames) {
    const auto& shape = logits.shape();
    const auto& strides = logits.strides();
    if (shape.size() < 3) throw std::invalid_argument("argmaxPerFrame needs logits of at least three dimensions");
    if (frames < 0 || frames > shape[1])
        throw std::out_of_range("argmaxPerFrame: " + std::to_string(frames) + " frames asked of logits with " +
                                std::to_string(shape[1]));
    std::vector<int> out;
    if (frames == 0 || shape[2] == 0) return std::vector<int>(std::size_t(frames), 0);
    const auto vocabulary = static_cast<vDSP_Length>(shape[2]);
    const std::int64_t row = strides[1];
    const auto step = static_cast<vDSP_Stride>(strides[2]);
    // Elements the frames span: the last frame's start plus its vocabulary.
    const std::size_t span = std::size_t((frames - 1) * row + (shape[2] - 1) * strides[2] + 1);

    std::vector<float> converted;
    const float* base = nullptr;
    switch (logits.dataType()) {
        case MLMultiArrayDataType::float32:
            base = logits.data<float>();
            break;
        case MLMultiArrayDataType::float16: {
            converted.resize(span);
            vImage_Buffer src{const_cast<std::uint16_t*>(logits.data<std::uint16_t>()), 1, span, span * 2};
            vImage_Buffer dst{converted.data(), 1, span, span * 4};
            vImageConvert_Planar16FtoPlanarF(&src, &dst, 0);
            base = converted.data();
            break;
        }
        default: {
            // Doubles and integers are read as what they are, element by element.
            converted.resize(span);
            const std::int64_t elements = logits.storageElementCount();
            for (std::size_t i = 0; i < span && std::int64_t(i) < elements; ++i) {
                if (logits.dataType() == MLMultiArrayDataType::float64)
                    converted[i] = static_cast<float>(logits.data<double>()[i]);
                else
                    converted[i] = static_cast<float>(logits.data<std::int32_t>()[i]);
            }
            base = converted.data();
            break;
        }
    }
    out.reserve(std::size_t(frames));
    for (int f = 0; f < frames; ++f) {
        float best = 0.0f;
        vDSP_Length at = 0;
        vDSP_maxvi(base + std::size_t(f) * std::size_t(row), step, &best, &at, vocabulary);
        out.push_back(static_cast<int>(at / static_cast<vDSP_Length>(step)));
    }
    return out;
}

}  // namespace vocalith
