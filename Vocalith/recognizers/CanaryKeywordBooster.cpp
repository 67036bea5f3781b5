#include "recognizers/CanaryKeywordBooster.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "asr/PieceText.hpp"
#include "runtime/StringUtils.hpp"
#include "vocabulary/CtcModels.hpp"
#include "vocabulary/CtcTokenizer.hpp"
#include "vocabulary/VocabularyRescorer.hpp"

namespace vocalith {

namespace {
constexpr std::int64_t ctcBlankId = 1024;

std::vector<std::string> splitAtSpaces(const std::string& text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::string join(const std::vector<std::string>& words, std::size_t from, std::size_t count) {
    std::string out;
    for (std::size_t i = from; i < from + count; ++i) {
        if (i > from) out += ' ';
        out += words[i];
    }
    return out;
}

struct Candidate {
    CustomVocabularyTerm term;
    float score;
    double startTime;
};
}  // namespace

CanaryKeywordBooster CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss,
                                                float insertScoreFloor) {
    const auto folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
    CtcModels models = CtcModels::load(folder, CtcModelVariant::ctc110m);
    std::shared_ptr<const CtcTokenizer> tokenizer = CtcTokenizer::load();
    return CanaryKeywordBooster{CtcKeywordSpotter(std::move(models), ctcBlankId), std::move(tokenizer), minScore,
                                minSimilarity, 0.97f, insertOnMiss, insertScoreFloor};
}

std::string CanaryKeywordBooster::normalize(const std::string& text) {
    std::string out;
    for (const auto& character : StringUtils::graphemes(StringUtils::lowercased(text))) {
        std::size_t pos = 0;
        const char32_t first = PieceText::nextScalar(character, pos);
        if ((U_GET_GC_MASK(static_cast<UChar32>(first)) & U_GC_P_MASK) != 0) continue;
        out += character;
    }
    return out;
}

CustomVocabularyContext CanaryKeywordBooster::tokenized(const CustomVocabularyContext& vocabulary) const {
    CustomVocabularyContext prepared = vocabulary;
    for (auto& term : prepared.terms) {
        if (term.ctcTokenIds && !term.ctcTokenIds->empty()) continue;
        term = CustomVocabularyTerm(term.text, term.weight, term.aliases, term.tokenIds,
                                    tokenizer->bpeTokenizer().encode(term.text, false, true));
    }
    return prepared;
}

CanaryKeywordBooster::Result CanaryKeywordBooster::boost(const std::string& transcript,
                                                         const std::vector<float>& audioSamples,
                                                         const CustomVocabularyContext& vocabulary) const {
    const auto spotted = spotter.spotKeywordsWithLogProbs(audioSamples, tokenized(vocabulary), minScore);

    // The best detection per lower-cased term, in the order the terms were first seen.
    std::vector<Candidate> candidates;
    std::map<std::string, std::size_t> byKey;
    for (const auto& detection : spotted.detections) {
        if (detection.score < minScore) continue;
        const std::string& key = detection.term.textLowercased;
        const auto it = byKey.find(key);
        if (it == byKey.end()) {
            byKey.emplace(key, candidates.size());
            candidates.push_back({detection.term, detection.score, detection.startTime});
        } else if (detection.score > candidates[it->second].score) {
            candidates[it->second] = {detection.term, detection.score, detection.startTime};
        }
    }

    Result result;
    for (const auto& kept : candidates) result.detected.push_back(kept.term.text);
    std::sort(result.detected.begin(), result.detected.end());
    if (candidates.empty()) {
        result.text = transcript;
        return result;
    }

    // Longer terms first, so a phrase is placed before any of its words; then the surer detection.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& lhs, const Candidate& rhs) {
        const std::size_t wa = splitAtSpaces(lhs.term.text).size(), wb = splitAtSpaces(rhs.term.text).size();
        if (wa != wb) return wa > wb;
        return lhs.score > rhs.score;
    });

    std::vector<std::string> words = splitAtSpaces(transcript);
    const double duration = std::max(static_cast<double>(audioSamples.size()) / 16000.0, 0.001);
    for (const auto& candidate : candidates) {
        const CustomVocabularyTerm& term = candidate.term;
        if (StringUtils::lowercased(join(words, 0, words.size())).find(term.textLowercased) != std::string::npos)
            continue;
        const std::vector<std::string> termWords = splitAtSpaces(term.text);
        const std::size_t termWordCount = std::max<std::size_t>(termWords.size(), 1);

        float best = 0.0f;
        std::optional<std::size_t> bestIndex;
        if (words.size() >= termWordCount) {
            for (std::size_t i = 0; i + termWordCount <= words.size(); ++i) {
                const float similarity =
                    VocabularyRescorer::stringSimilarity(normalize(join(words, i, termWordCount)), term.textLowercased);
                if (similarity > best) {
                    best = similarity;
                    bestIndex = i;
                }
            }
        }
        if (bestIndex && best >= minSimilarity && best < maxSimilarity) {
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(*bestIndex),
                        words.begin() + static_cast<std::ptrdiff_t>(*bestIndex + termWordCount));
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(*bestIndex), termWords.begin(), termWords.end());
            result.applied.push_back(term.text);
            continue;
        }
        // A window at the maximum similarity already holds the term (up to case or punctuation):
        // inserting it again would only duplicate it.
        const bool alreadyThere = bestIndex && best >= maxSimilarity;
        if (insertOnMiss && !alreadyThere && candidate.score >= insertScoreFloor && !words.empty()) {
            const double fraction = std::clamp(candidate.startTime / duration, 0.0, 1.0);
            const auto position =
                std::min(static_cast<std::size_t>(std::round(fraction * static_cast<double>(words.size()))), words.size());
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(position), termWords.begin(), termWords.end());
            result.applied.push_back(term.text);
        }
    }
    result.text = join(words, 0, words.size());
    return result;
}

}  // namespace vocalith
