#pragma once
// A read-only strided view over a batch encoder output ([1, hidden, T] or [1, T, hidden], Float32)
// that copies one frame at a time into a caller's buffer, whatever the array's layout.
#include <cstdint>

#include "coreml/MLMultiArray.hpp"
#include "coreml/ModelOutput.hpp"

namespace vocalith {

class EncoderFrameView {
public:
    // Throws ASRError::processingFailed when the array is not a usable encoder output.
    EncoderFrameView(platform::coreml::MLMultiArrayPtr encoderOutput, std::int64_t validLength,
                     std::int64_t expectedHiddenSize);

    // Writes the frame's hiddenSize values to destination[0], destination[stride], ...
    void copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const;

    std::int64_t hiddenSize() const { return hiddenSize_; }
    std::int64_t frameCount() const { return frameCount_; }
    int timeAxis() const { return timeAxis_; }
    int hiddenAxis() const { return hiddenAxis_; }
    std::int64_t timeStride() const { return timeStride_; }
    std::int64_t hiddenStride() const { return hiddenStride_; }
    std::int64_t baseOffset() const { return baseOffset_; }

private:
    std::int64_t hiddenSize_;
    std::int64_t frameCount_;
    platform::coreml::MLMultiArrayPtr array_;
    int timeAxis_;
    int hiddenAxis_;
    std::int64_t timeStride_;
    std::int64_t hiddenStride_;
    std::int64_t baseOffset_ = 0;
    platform::coreml::OutputValues<float> values_;
    const float* data_ = nullptr;
};

}  // namespace vocalith
