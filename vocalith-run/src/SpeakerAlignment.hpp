#pragma once
// Text meets speaker spans: tokens or caller segments are given to the speaker active at their
// midpoint, and raw speaker ids become "Speaker 1", "Speaker 2", ... in order of first appearance.
#include <map>
#include <string>
#include <vector>

#include "SpeakerSpans.hpp"
#include "asr/ASRResult.hpp"

namespace vocalith_run {

std::map<std::string, std::string> makeSpeakerLabelMap(const std::vector<SpeakerSpan>& spans);

std::vector<DiarizedSegment> alignTokensToSpeakers(const std::vector<vocalith::TokenTiming>& tokens,
                                                   const std::vector<SpeakerSpan>& speakers, const std::string& fullText);

// `segments` sorted by start.
std::vector<DiarizedSegment> alignSegmentsToSpeakers(const std::vector<InputSegment>& segments,
                                                     const std::vector<SpeakerSpan>& speakers);

// `speakers` already in span order; words shared out in proportion to the span durations.
std::vector<DiarizedSegment> splitTextByDuration(const std::string& text, const std::vector<SpeakerSpan>& speakers,
                                                 const std::map<std::string, std::string>& labelMap);

}  // namespace vocalith_run
