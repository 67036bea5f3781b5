#pragma once
// Samples by position, for work that moves forward through a recording: a buffer already in memory,
// or a file read only as far ahead as the last position asked for (AudioFileWindows).
#include <algorithm>
#include <cstddef>
#include <span>

namespace wordloom {

class SampleWindows {
public:
    virtual ~SampleWindows() = default;
    // min(total(), limit), reading no further than `limit`.
    virtual std::size_t endWithin(std::size_t limit) = 0;
    // Samples [from, min(to, total())), empty past the end; valid until the next call.
    virtual std::span<const float> range(std::size_t from, std::size_t to) = 0;
    // Nothing before `position` is asked for again; a source may let it go (asked for anyway, it
    // is read again).
    virtual void release(std::size_t position) = 0;
    // Every sample's count.
    virtual std::size_t total() = 0;
};

class BufferWindows final : public SampleWindows {
public:
    explicit BufferWindows(std::span<const float> samples) : samples_(samples) {}
    std::size_t endWithin(std::size_t limit) override { return std::min(limit, samples_.size()); }
    std::span<const float> range(std::size_t from, std::size_t to) override {
        const std::size_t end = std::min(to, samples_.size());
        return from < end ? samples_.subspan(from, end - from) : std::span<const float>();
    }
    void release(std::size_t) override {}
    std::size_t total() override { return samples_.size(); }

private:
    std::span<const float> samples_;
};

}  // namespace wordloom
