#pragma once
// Diarization error rate of a hypothesis against a reference, on a fixed frame grid, after matching
// hypothesis speakers one-to-one to reference speakers by co-speaking time.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vocalith {

struct DERSpeakerSegment {
    DERSpeakerSegment(std::string speaker, double start, double end) : speaker(std::move(speaker)), start(start), end(end) {}

    std::string speaker;
    double start;
    double end;

    friend bool operator==(const DERSpeakerSegment&, const DERSpeakerSegment&) = default;
};

struct DERResult {
    double der = 0;
    double confusion = 0;
    double falseAlarm = 0;
    double miss = 0;
    double totalRefSpeech = 0;
    std::map<std::string, std::string> mapping;
};

class DiarizationDER {
public:
    DiarizationDER() = delete;

    // Largest frame grid scored, and largest grid cells (frames x labels) held at once.
    static constexpr std::int64_t maxFrames = 100'000'000;
    static constexpr std::int64_t maxGridCells = 400'000'000;
    // Largest label count of either side: the assignment step is cubic in it.
    static constexpr std::int64_t maxLabels = 500;

    // Throws DiarizerError.processingFailed for a frame step that is not above 0, a negative or
    // not-a-number collar, a segment time that is not finite, or a grid or label count beyond the
    // bounds above.
    static DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                             double frameStep, double collar);

private:
    static std::vector<bool> rasterise(const std::vector<DERSpeakerSegment>& segments,
                                       const std::map<std::string, std::int64_t>& labelIdx, std::int64_t numLabels,
                                       std::int64_t numFrames, double frameStep);
    static std::vector<bool> collarMask(const std::vector<DERSpeakerSegment>& ref, std::int64_t numFrames,
                                        double frameStep, double collar);
};

}  // namespace vocalith

namespace std {
template <>
struct hash<vocalith::DERSpeakerSegment> {
    size_t operator()(const vocalith::DERSpeakerSegment& s) const noexcept {
        size_t h = hash<string>()(s.speaker);
        h ^= hash<double>()(s.start) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= hash<double>()(s.end) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};
}  // namespace std
