#include "asr/ASRConstants.hpp"

namespace vocalith::ASRConstants {

const std::set<std::string, std::less<>>& sentenceFinalPunctuation() {
    static const std::set<std::string, std::less<>> marks{".", "?", "!", "\u3002", "\uFF1F", "\uFF01"};
    return marks;
}

std::int64_t calculateEncoderFrames(std::int64_t samples) {
    return (samples + samplesPerEncoderFrame - 1) / samplesPerEncoderFrame;
}

std::int64_t minimumRequiredSamples(int rate) { return static_cast<std::int64_t>(rate * 0.3); }

std::set<int> punctuationTokenIds(const Vocabulary& vocabulary) {
    std::set<int> ids;
    const auto& marks = sentenceFinalPunctuation();
    for (const auto& [id, piece] : vocabulary) {
        std::string_view rest = piece;
        if (rest.starts_with(sentencePieceWordBoundary)) {
            rest.remove_prefix(sentencePieceWordBoundary.size());
        } else if (rest.starts_with(' ')) {
            rest.remove_prefix(1);
        }
        if (marks.contains(rest)) ids.insert(id);
    }
    return ids;
}

}  // namespace vocalith::ASRConstants
