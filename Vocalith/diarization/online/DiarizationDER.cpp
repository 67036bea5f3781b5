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
std::vector<std::int64_t> coSpeakingFrames(const std::vector<bool>& refGrid, std::int64_t refSpeakers,
                                           const std::vector<bool>& hypGrid, std::int64_t hypSpeakers,
                                           std::int64_t numFrames) {
    std::vector<std::int64_t> overlap(static_cast<std::size_t>(hypSpeakers * refSpeakers), 0);
    std::vector<std::int64_t> activeRef, activeHyp;
    for (std::int64_t frame = 0; frame < numFrames; ++frame) {
        activeRef.clear();
        activeHyp.clear();
        for (std::int64_t ref = 0; ref < refSpeakers; ++ref)
            if (refGrid[static_cast<std::size_t>(frame * refSpeakers + ref)]) activeRef.push_back(ref);
        for (std::int64_t hyp = 0; hyp < hypSpeakers; ++hyp)
            if (hypGrid[static_cast<std::size_t>(frame * hypSpeakers + hyp)]) activeHyp.push_back(hyp);
        for (auto hyp : activeHyp)
            for (auto ref : activeRef) ++overlap[static_cast<std::size_t>(hyp * refSpeakers + ref)];
    }
    return overlap;
}

// The reference speaker of each hypothesis speaker (-1 for none) under the one-to-one assignment
// of most co-speaking time; a pair that never speaks together is no match. Names the pairs in mapping.
std::vector<std::int64_t> matchSpeakers(const std::vector<std::int64_t>& overlap, const std::vector<std::string>& refNames,
                                        const std::vector<std::string>& hypNames,
                                        std::map<std::string, std::string>& mapping) {
    const auto refSpeakers = static_cast<std::int64_t>(refNames.size());
    const auto hypSpeakers = static_cast<std::int64_t>(hypNames.size());
    const std::int64_t size = std::max(hypSpeakers, refSpeakers);
    const std::int64_t maxOverlap = overlap.empty() ? 0 : *std::max_element(overlap.begin(), overlap.end());
    std::vector<std::int64_t> cost(static_cast<std::size_t>(size * size), maxOverlap);
    for (std::int64_t hyp = 0; hyp < hypSpeakers; ++hyp)
        for (std::int64_t ref = 0; ref < refSpeakers; ++ref)
            cost[static_cast<std::size_t>(hyp * size + ref)] =
                maxOverlap - overlap[static_cast<std::size_t>(hyp * refSpeakers + ref)];
    const auto assignment = HungarianAssignment::solve(cost, size);

    std::vector<std::int64_t> mapped(static_cast<std::size_t>(hypSpeakers), -1);
    for (std::int64_t hyp = 0; hyp < hypSpeakers; ++hyp) {
        const std::int64_t ref =
            hyp < static_cast<std::int64_t>(assignment.size()) ? assignment[static_cast<std::size_t>(hyp)] : -1;
        if (ref >= 0 && ref < refSpeakers && overlap[static_cast<std::size_t>(hyp * refSpeakers + ref)] > 0) {
            mapped[static_cast<std::size_t>(hyp)] = ref;
            mapping[hypNames[static_cast<std::size_t>(hyp)]] = refNames[static_cast<std::size_t>(ref)];
        }
    }
    return mapped;
}

struct ErrorFrames {
    std::int64_t miss = 0, falseAlarm = 0, confusion = 0, total = 0;
};

// Speaker-frames missed, falsely alarmed and confused, and of reference speech, outside the collars.
ErrorFrames countErrors(const std::vector<bool>& refGrid, std::int64_t refSpeakers, const std::vector<bool>& hypGrid,
                        std::int64_t hypSpeakers, const std::vector<std::int64_t>& mapped,
                        const std::vector<bool>& mask) {
    ErrorFrames errors;
    const auto numFrames = static_cast<std::int64_t>(mask.size());
    for (std::int64_t frame = 0; frame < numFrames; ++frame) {
        if (!mask[static_cast<std::size_t>(frame)]) continue;
        std::int64_t refActive = 0, hypActive = 0, matched = 0;
        for (std::int64_t k = 0; k < refSpeakers; ++k)
            refActive += refGrid[static_cast<std::size_t>(frame * refSpeakers + k)] ? 1 : 0;
        for (std::int64_t k = 0; k < hypSpeakers; ++k) {
            if (!hypGrid[static_cast<std::size_t>(frame * hypSpeakers + k)]) continue;
            ++hypActive;
            const std::int64_t mappedRef = mapped[static_cast<std::size_t>(k)];
            if (mappedRef >= 0 && refGrid[static_cast<std::size_t>(frame * refSpeakers + mappedRef)]) ++matched;
        }
        errors.miss += std::max<std::int64_t>(refActive - hypActive, 0);
        errors.falseAlarm += std::max<std::int64_t>(hypActive - refActive, 0);
        errors.confusion += std::min(refActive, hypActive) - matched;
        errors.total += refActive;
    }
    return errors;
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
    const auto refSpeakers = static_cast<std::int64_t>(refNames.size());
    const auto hypSpeakers = static_cast<std::int64_t>(hypNames.size());
    if (refSpeakers > maxLabels || hypSpeakers > maxLabels)
        throw DiarizerError::processingFailed("DER input has too many speakers: " + std::to_string(refSpeakers) +
                                              " reference and " + std::to_string(hypSpeakers) +
                                              " hypothesis labels, at most " + std::to_string(maxLabels) + " each");

    const auto numFrames = frameCount(ref, hyp, frameStep, maxFrames);
    if (refSpeakers == 0 && hypSpeakers == 0) return {};
    if (numFrames * (refSpeakers + hypSpeakers) > maxGridCells || hypSpeakers * refSpeakers > maxGridCells ||
        std::max(hypSpeakers, refSpeakers) * std::max(hypSpeakers, refSpeakers) > maxGridCells)
        throw DiarizerError::processingFailed("DER input too large: " + std::to_string(numFrames) + " frames, " +
                                              std::to_string(refSpeakers) + " reference and " +
                                              std::to_string(hypSpeakers) + " hypothesis speakers");

    const auto refGrid = rasterise(ref, refIdx, refSpeakers, numFrames, frameStep);
    const auto hypGrid = rasterise(hyp, hypIdx, hypSpeakers, numFrames, frameStep);
    const auto overlap = coSpeakingFrames(refGrid, refSpeakers, hypGrid, hypSpeakers, numFrames);
    DERResult out;
    const auto mapped = matchSpeakers(overlap, refNames, hypNames, out.mapping);
    const auto errors =
        countErrors(refGrid, refSpeakers, hypGrid, hypSpeakers, mapped, collarMask(ref, numFrames, frameStep, collar));
    out.miss = static_cast<double>(errors.miss) * frameStep;
    out.falseAlarm = static_cast<double>(errors.falseAlarm) * frameStep;
    out.confusion = static_cast<double>(errors.confusion) * frameStep;
    out.totalRefSpeech = static_cast<double>(errors.total) * frameStep;
    out.der = out.totalRefSpeech > 0 ? (out.confusion + (out.falseAlarm + out.miss)) / out.totalRefSpeech : 0;
    return out;
}

}  // namespace vocalith
