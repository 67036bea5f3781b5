#include "asr/EncoderFrameView.hpp"

#include <algorithm>
#include <limits>

#include "asr/ASRError.hpp"
#include "asr/ShapeText.hpp"
#include "asr/StridedCopy.hpp"

namespace vocalith {

using platform::coreml::MLMultiArrayDataType;

namespace {
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
bool fitsInt32(std::int64_t v) { return v >= kInt32Min && v <= kInt32Max; }
}  // namespace

EncoderFrameView::EncoderFrameView(platform::coreml::MLMultiArrayPtr encoderOutput, std::int64_t validLength,
                                   std::int64_t expectedHiddenSize)
    : array_(std::move(encoderOutput)) {
    if (!array_) throw ASRError::processingFailed("Invalid encoder output shape: []");
    const auto& shape = array_->shape();
    if (shape.size() != 3) throw ASRError::processingFailed("Invalid encoder output shape: " + shapeListText(shape));
    if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis_ = 1;
        timeAxis_ = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis_ = 2;
        timeAxis_ = 1;
    } else {
        throw ASRError::processingFailed("Encoder hidden size mismatch: " + shapeListText(shape) + ", expected " +
                                         std::to_string(expectedHiddenSize));
    }
    const auto& strides = array_->strides();
    hiddenStride_ = strides[static_cast<std::size_t>(hiddenAxis_)];
    timeStride_ = strides[static_cast<std::size_t>(timeAxis_)];
    hiddenSize_ = expectedHiddenSize;
    frameCount_ = std::min(shape[static_cast<std::size_t>(timeAxis_)], validLength);
    if (frameCount_ < 1) throw ASRError::processingFailed("Encoder output has no frames");
    if (array_->dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Unsupported encoder output type: " +
                                         std::to_string(platform::coreml::rawValue(array_->dataType())));
    }
    // Frames addressed backwards from the end of the buffer would read before its start.
    if (timeStride_ < 0) {
        throw ASRError::processingFailed("Unsupported negative encoder time stride: " + std::to_string(timeStride_));
    }
    baseOffset_ = 0;
    // Read in place through the checked reader: every frame feeds the joint, so none may be NaN.
    try {
        static const platform::coreml::OutputName name("Encoder", "encoder");
        values_ = platform::coreml::ModelOutput(array_, name).values<float>(platform::coreml::Finite::required);
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
    data_ = values_.storage().data();
}

void EncoderFrameView::copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const {
    if (index < 0 || index >= frameCount_) {
        throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
    }
    const float* source = data_ + index * timeStride_ + baseOffset_;
    if (hiddenStride_ == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
    if (!fitsInt32(hiddenSize_)) throw ASRError::processingFailed("Hidden size exceeds supported range");
    if (!fitsInt32(hiddenStride_)) throw ASRError::processingFailed("Hidden stride exceeds supported range");
    if (!fitsInt32(destinationStride)) throw ASRError::processingFailed("Destination stride exceeds supported range");
    stridedCopy(hiddenSize_, source, hiddenStride_, destination, destinationStride);
}

}  // namespace vocalith
