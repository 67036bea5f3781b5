#pragma once
// What the powerset segmentation hands on: the whole file's frames per window, and one window at
// a time while it still runs.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace vocalith {

// One window's frames, each a row of the same number of values, kept in one block: a long file's
// thousands of windows cost their values, not an allocation per frame.
class FrameRows {
public:
    class Iterator {
    public:
        Iterator(const FrameRows* rows, std::size_t at) : rows_(rows), at_(at) {}
        std::span<const float> operator*() const { return (*rows_)[at_]; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

    private:
        const FrameRows* rows_;
        std::size_t at_;
    };

    FrameRows() = default;
    FrameRows(std::size_t frames, std::size_t width, float value = 0.0f)
        : values_(frames * width, value), frames_(frames), width_(width) {}
    // Rows of equal length; throws std::invalid_argument otherwise.
    FrameRows(const std::vector<std::vector<float>>& rows);
    FrameRows(std::initializer_list<std::vector<float>> rows) : FrameRows(std::vector<std::vector<float>>(rows)) {}

    std::size_t size() const { return frames_; }
    bool empty() const { return frames_ == 0; }
    std::size_t width() const { return width_; }
    std::span<const float> operator[](std::size_t frame) const { return {values_.data() + frame * width_, width_}; }
    std::span<float> operator[](std::size_t frame) { return {values_.data() + frame * width_, width_}; }
    // Throws std::out_of_range past the last frame.
    std::span<const float> at(std::size_t frame) const;
    std::span<const float> front() const { return (*this)[0]; }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, frames_}; }
    bool operator==(const FrameRows&) const = default;

private:
    std::vector<float> values_;
    std::size_t frames_ = 0;
    std::size_t width_ = 0;
};

// Frame f of window c starts at chunkOffsets[c] + f x frameDuration seconds.
struct SegmentationOutput {
    std::vector<FrameRows> logProbs;        // window, frame, powerset class
    std::vector<FrameRows> speakerWeights;  // window, frame, local speaker (0 or 1)
    std::int64_t numChunks = 0;
    std::int64_t numFrames = 0;
    std::int64_t numSpeakers = 0;
    std::vector<double> chunkOffsets;
    double frameDuration = 0;
};

struct SegmentationChunk {
    std::int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;
    FrameRows logProbs;
    FrameRows speakerWeights;
};

}  // namespace vocalith
