#include "diarization/online/DiarizationDER.hpp"

#include <algorithm>
#include <cmath>

#include "diarization/DiarizerError.hpp"
#include "diarization/offline/HungarianAssignment.hpp"

namespace vocalith {

namespace {

// First appearance decides the index; segments covering no time still register their label.
std::vector<std::string> labelsOf(const std::vector<DERSpeakerSegment>& segments, std::map<std::string, std::int64_t>& idx) {
    std::vector<std::string> names;
    for (const auto& s : segments)
        if (idx.emplace(s.speaker, static_cast<std::int64_t>(names.size())).second) names.push_back(s.speaker);
    return names;
}

// Frame index ceil(x), clamped to [0, limit]; x is finite and the clamp keeps it inside int64.
std::int64_t clampedCeil(double x, std::int64_t limit) {
    const double c = std::ceil(x);
    if (!(c > 0)) return 0;
    if (c >= static_cast<double>(limit)) return limit;
    return static_cast<std::int64_t>(c);
}

std::int64_t clampedFloor(double x, std::int64_t limit) {
    const double f = std::floor(x);
    if (!(f > 0)) return 0;
    if (f >= static_cast<double>(limit)) return limit;
    return static_cast<std::int64_t>(f);
}

// Frames of the grid that holds every segment; throws for a time that is not finite or a grid
// larger than limit.
std::int64_t frameCount(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                        double frameStep, std::int64_t limit) {
    double maxEnd = 0;
    for (const auto* list : {&ref, &hyp})
        for (const auto& s : *list) {
            if (!std::isfinite(s.start) || !std::isfinite(s.end))
                throw DiarizerError::processingFailed("DER segment of \"" + s.speaker + "\" has a time that is not finite");
            maxEnd = std::max(maxEnd, s.end);
        }
    const double framesNeeded = std::ceil(maxEnd / frameStep) + 1;
    if (!(framesNeeded <= static_cast<double>(limit)))
        throw DiarizerError::processingFailed("DER frame grid too large: " + std::to_string(framesNeeded) + " frames");
    return static_cast<std::int64_t>(framesNeeded);
}

// Frames in which each hypothesis speaker h and reference speaker r both speak, at h * R + r.
std::vector<std::int64_t> coSpeakingFrames(const std::vector<bool>& refGrid, std::int64_t R,
                                           const std::vector<bool>& hypGrid, std::int64_t H, std::int64_t numFrames) {
    std::vector<std::int64_t> overlap(static_cast<std::size_t>(H * R), 0);
    std::vector<std::int64_t> activeRef, activeHyp;
    for (std::int64_t f = 0; f < numFrames; ++f) {
        activeRef.clear();
        activeHyp.clear();
        for (std::int64_t r = 0; r < R; ++r)
            if (refGrid[static_cast<std::size_t>(f * R + r)]) activeRef.push_back(r);
        for (std::int64_t h = 0; h < H; ++h)
            if (hypGrid[static_cast<std::size_t>(f * H + h)]) activeHyp.push_back(h);
        for (auto h : activeHyp)
            for (auto r : activeRef) ++overlap[static_cast<std::size_t>(h * R + r)];
    }
    return overlap;
}

// The reference speaker of each hypothesis speaker (-1 for none) under the one-to-one assignment
// of most co-speaking time; a pair that never speaks together is no match. Names the pairs in mapping.
std::vector<std::int64_t> matchSpeakers(const std::vector<std::int64_t>& overlap, const std::vector<std::string>& refNames,
                                        const std::vector<std::string>& hypNames,
                                        std::map<std::string, std::string>& mapping) {
    const auto R = static_cast<std::int64_t>(refNames.size());
    const auto H = static_cast<std::int64_t>(hypNames.size());
    const std::int64_t N = std::max(H, R);
    const std::int64_t M = overlap.empty() ? 0 : *std::max_element(overlap.begin(), overlap.end());
    std::vector<std::int64_t> cost(static_cast<std::size_t>(N * N), M);
    for (std::int64_t h = 0; h < H; ++h)
        for (std::int64_t r = 0; r < R; ++r)
            cost[static_cast<std::size_t>(h * N + r)] = M - overlap[static_cast<std::size_t>(h * R + r)];
    const auto assignment = HungarianAssignment::solve(cost, N);

    std::vector<std::int64_t> mapped(static_cast<std::size_t>(H), -1);
    for (std::int64_t h = 0; h < H; ++h) {
        const std::int64_t r = h < static_cast<std::int64_t>(assignment.size()) ? assignment[static_cast<std::size_t>(h)] : -1;
        if (r >= 0 && r < R && overlap[static_cast<std::size_t>(h * R + r)] > 0) {
            mapped[static_cast<std::size_t>(h)] = r;
            mapping[hypNames[static_cast<std::size_t>(h)]] = refNames[static_cast<std::size_t>(r)];
        }
    }
    return mapped;
}

struct ErrorFrames {
    std::int64_t miss = 0, falseAlarm = 0, confusion = 0, total = 0;
};

// Speaker-frames missed, falsely alarmed and confused, and of reference speech, outside the collars.
ErrorFrames countErrors(const std::vector<bool>& refGrid, std::int64_t R, const std::vector<bool>& hypGrid,
                        std::int64_t H, const std::vector<std::int64_t>& mapped, const std::vector<bool>& mask) {
    ErrorFrames e;
    const auto numFrames = static_cast<std::int64_t>(mask.size());
    for (std::int64_t f = 0; f < numFrames; ++f) {
        if (!mask[static_cast<std::size_t>(f)]) continue;
        std::int64_t r = 0, h = 0, c = 0;
        for (std::int64_t k = 0; k < R; ++k) r += refGrid[static_cast<std::size_t>(f * R + k)] ? 1 : 0;
        for (std::int64_t k = 0; k < H; ++k) {
            if (!hypGrid[static_cast<std::size_t>(f * H + k)]) continue;
            ++h;
            const std::int64_t m = mapped[static_cast<std::size_t>(k)];
            if (m >= 0 && refGrid[static_cast<std::size_t>(f * R + m)]) ++c;
        }
        e.miss += std::max<std::int64_t>(r - h, 0);
        e.falseAlarm += std::max<std::int64_t>(h - r, 0);
        e.confusion += std::min(r, h) - c;
        e.total += r;
    }
    return e;
}

}  // namespace

std::vector<bool> DiarizationDER::rasterise(const std::vector<DERSpeakerSegment>& segments,
                                            const std::map<std::string, std::int64_t>& labelIdx, std::int64_t numLabels,
                                            std::int64_t numFrames, double frameStep) {
    std::vector<bool> grid(static_cast<std::size_t>(numFrames * numLabels), false);
    for (const auto& s : segments) {
        if (!(s.start < s.end)) continue;
        const std::int64_t label = labelIdx.at(s.speaker);
        const std::int64_t first = clampedCeil(s.start / frameStep - 0.5, numFrames);
        const std::int64_t last = clampedCeil(s.end / frameStep - 0.5, numFrames);
        for (std::int64_t j = first; j < last; ++j) grid[static_cast<std::size_t>(j * numLabels + label)] = true;
    }
    return grid;
}

std::vector<bool> DiarizationDER::collarMask(const std::vector<DERSpeakerSegment>& ref, std::int64_t numFrames,
                                             double frameStep, double collar) {
    std::vector<bool> mask(static_cast<std::size_t>(numFrames), true);
    if (!(collar > 0)) return mask;
    for (const auto& s : ref) {
        if (!(s.start < s.end)) continue;
        for (double t : {s.start, s.end}) {
            const std::int64_t from = clampedFloor((t - collar / 2) / frameStep, numFrames);
            const std::int64_t to = clampedCeil((t + collar / 2) / frameStep, numFrames);
            for (std::int64_t j = from; j < to; ++j) mask[static_cast<std::size_t>(j)] = false;
        }
    }
    return mask;
}

DERResult DiarizationDER::compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                                  double frameStep, double collar) {
    if (!std::isfinite(frameStep) || !(frameStep > 0))
        throw DiarizerError::processingFailed("DER frame step must be a finite number above 0");
    if (!std::isfinite(collar) || collar < 0)
        throw DiarizerError::processingFailed("DER collar must be a finite number of at least 0");

    std::map<std::string, std::int64_t> refIdx, hypIdx;
    const auto refNames = labelsOf(ref, refIdx);
    const auto hypNames = labelsOf(hyp, hypIdx);
    const auto R = static_cast<std::int64_t>(refNames.size());
    const auto H = static_cast<std::int64_t>(hypNames.size());
    if (R > maxLabels || H > maxLabels)
        throw DiarizerError::processingFailed("DER input has too many speakers: " + std::to_string(R) + " reference and " +
                                              std::to_string(H) + " hypothesis labels, at most " +
                                              std::to_string(maxLabels) + " each");

    const auto numFrames = frameCount(ref, hyp, frameStep, maxFrames);
    if (R == 0 && H == 0) return {};
    if (numFrames * (R + H) > maxGridCells || H * R > maxGridCells || std::max(H, R) * std::max(H, R) > maxGridCells)
        throw DiarizerError::processingFailed("DER input too large: " + std::to_string(numFrames) + " frames, " +
                                              std::to_string(R) + " reference and " + std::to_string(H) +
                                              " hypothesis speakers");

    const auto refGrid = rasterise(ref, refIdx, R, numFrames, frameStep);
    const auto hypGrid = rasterise(hyp, hypIdx, H, numFrames, frameStep);
    const auto overlap = coSpeakingFrames(refGrid, R, hypGrid, H, numFrames);
    DERResult out;
    const auto mapped = matchSpeakers(overlap, refNames, hypNames, out.mapping);
    const auto errors = countErrors(refGrid, R, hypGrid, H, mapped, collarMask(ref, numFrames, frameStep, collar));
    out.miss = static_cast<double>(errors.miss) * frameStep;
    out.falseAlarm = static_cast<double>(errors.falseAlarm) * frameStep;
    out.confusion = static_cast<double>(errors.confusion) * frameStep;
    out.totalRefSpeech = static_cast<double>(errors.total) * frameStep;
    out.der = out.totalRefSpeech > 0 ? (out.confusion + (out.falseAlarm + out.miss)) / out.totalRefSpeech : 0;
    return out;
}

}  // namespace vocalith
