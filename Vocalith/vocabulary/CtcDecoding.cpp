#include "vocabulary/CtcDecoding.hpp"

#include "coreml/ModelOutput.hpp"
#include "tavro/Trim.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "coreml/MLMultiArray.hpp"
#include "vocabulary/ARPALanguageModel.hpp"

namespace vocalith {

namespace {

constexpr float negInf = -std::numeric_limits<float>::infinity();
const std::string kWordMarker = "\xE2\x96\x81";  // U+2581

bool startsWithMarker(const std::string& piece) { return piece.rfind(kWordMarker, 0) == 0; }

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces) out += p;
    return out;
}

struct PrefixHash {
    std::size_t operator()(const std::vector<std::int64_t>& prefix) const {
        std::size_t h = 1469598103934665603ull;
        for (auto id : prefix) h = (h ^ static_cast<std::size_t>(id)) * 1099511628211ull;
        return h;
    }
};

// Beams in the order they were entered; a prefix occurs once.
class BeamTable {
public:
    CtcBeam* find(const std::vector<std::int64_t>& prefix) {
        const auto it = index_.find(prefix);
        return it == index_.end() ? nullptr : &beams_[it->second];
    }
    void insert(CtcBeam beam) {
        index_.emplace(beam.prefix, beams_.size());
        beams_.push_back(std::move(beam));
    }
    std::vector<CtcBeam>& beams() { return beams_; }

private:
    std::vector<CtcBeam> beams_;
    std::unordered_map<std::vector<std::int64_t>, std::size_t, PrefixHash> index_;
};

// The language model's weighted score of each word a beam completes, plus the bonus for a word.
struct WordScoring {
    const CtcVocabulary& vocabulary;
    const ARPALanguageModel* lm;
    float lmWeight;
    float wordBonus;

    float score(const std::string& word, const std::optional<std::string>& prevWord) const {
        return lmWeight * lm->score(word, prevWord) + wordBonus;
    }
};

// The frame's best tokens other than the blank, the most likely first, at most count of them.
void selectCandidates(const std::vector<float>& row, std::size_t vocabularySize, std::int64_t blankId, std::size_t count,
                      std::vector<std::int64_t>& candidates) {
    candidates.clear();
    for (std::size_t tokenId = 0; tokenId < vocabularySize; ++tokenId)
        if (static_cast<std::int64_t>(tokenId) != blankId) candidates.push_back(static_cast<std::int64_t>(tokenId));
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::int64_t a, std::int64_t b) {
        return row[static_cast<std::size_t>(a)] > row[static_cast<std::size_t>(b)];
    });
    if (candidates.size() > count) candidates.resize(count);
}

// A beam's word pieces and last word once token c follows, and the score of a word c completes.
struct WordStep {
    float bonus = 0.0f;
    std::vector<std::string> pieces;
    std::optional<std::string> prevWord;
};

WordStep wordStep(const CtcBeam& beam, std::int64_t c, const WordScoring& words) {
    WordStep step{0.0f, beam.wordPieces, beam.prevWord};
    if (!words.lm) return step;
    const auto it = words.vocabulary.find(c);
    const std::string piece = it == words.vocabulary.end() ? std::string() : it->second;
    if (startsWithMarker(piece)) {
        const std::string word = joined(beam.wordPieces);
        if (!word.empty()) {
            step.bonus = words.score(word, beam.prevWord);
            step.prevWord = word;
        }
        const std::string rest = piece.substr(kWordMarker.size());
        step.pieces = rest.empty() ? std::vector<std::string>{} : std::vector<std::string>{rest};
    } else {
        step.pieces.push_back(piece);
    }
    return step;
}

// The beams one frame makes of a beam: its prefix again after a blank (or a repeat of its last
// token), and its prefix extended by each candidate token.
void extendBeam(BeamTable& next, const CtcBeam& beam, const std::vector<float>& row, float blankValue,
                const std::vector<std::int64_t>& candidates, const WordScoring& words) {
    const float acoustic = beam.totalAcoustic();
    if (CtcBeam* same = next.find(beam.prefix)) {
        same->pBlank = logAddExp(same->pBlank, blankValue + acoustic);
    } else {
        next.insert(CtcBeam{beam.prefix, blankValue + acoustic, negInf, beam.lmScore, beam.wordPieces, beam.prevWord});
    }
    for (std::int64_t c : candidates) {
        const float p = row[static_cast<std::size_t>(c)];
        WordStep step = wordStep(beam, c, words);
        float value = 0.0f;
        if (!beam.prefix.empty() && beam.prefix.back() == c) {
            CtcBeam* same = next.find(beam.prefix);
            same->pNonBlank = logAddExp(same->pNonBlank, beam.pNonBlank + p);
            value = beam.pBlank + p;
        } else {
            value = acoustic + p;
        }
        std::vector<std::int64_t> extended = beam.prefix;
        extended.push_back(c);
        if (CtcBeam* existing = next.find(extended)) {
            existing->pNonBlank = logAddExp(existing->pNonBlank, value);
        } else {
            next.insert(CtcBeam{std::move(extended), negInf, value, beam.lmScore + step.bonus, std::move(step.pieces),
                                std::move(step.prevWord)});
        }
    }
}

// The best width beams, in order; equal totals keep their order of entry.
std::vector<CtcBeam> pruned(std::vector<CtcBeam> beams, std::size_t width) {
    std::stable_sort(beams.begin(), beams.end(), [](const CtcBeam& a, const CtcBeam& b) { return a.total() > b.total(); });
    if (beams.size() > width) beams.resize(width);
    return beams;
}

std::vector<std::vector<float>> framesOf(const platform::coreml::MLMultiArray& array) {
    const auto& shape = array.shape();
    if (shape.size() != 3 || shape[1] <= 0 || shape[2] <= 0) return {};
    const auto T = static_cast<std::size_t>(shape[1]), V = static_cast<std::size_t>(shape[2]);
    // Integer or non-finite logits give no frames.
    std::vector<float> values;
    try {
        values = platform::coreml::ModelOutput(array, "CTC", "logits")
                     .values<float>({1, platform::coreml::anyDim, platform::coreml::anyDim}, platform::coreml::Finite::required)
                     .dense();
    } catch (const platform::coreml::ModelOutputError&) {
        return {};
    }
    if (values.size() < T * V) return {};
    std::vector<std::vector<float>> frames(T);
    for (std::size_t t = 0; t < T; ++t)
        frames[t].assign(values.begin() + static_cast<std::ptrdiff_t>(t * V),
                         values.begin() + static_cast<std::ptrdiff_t>((t + 1) * V));
    return frames;
}

}  // namespace

float logAddExp(float a, float b) {
    if (a == negInf) return b;
    if (b == negInf) return a;
    const float m = a > b ? a : b;
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

float CtcBeam::totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }

std::string decodeCtcTokenIds(const std::vector<std::int64_t>& ids, const CtcVocabulary& vocabulary) {
    std::string text;
    for (auto id : ids) {
        const auto it = vocabulary.find(id);
        if (it != vocabulary.end()) text += it->second;
    }
    std::string spaced;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, kWordMarker.size(), kWordMarker) == 0) {
            spaced += ' ';
            i += kWordMarker.size();
        } else {
            spaced += text[i++];
        }
    }
    return std::string(tavro::trimmedAscii(spaced, " \t"));
}

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId) {
    std::int64_t previous = -1;
    std::vector<std::int64_t> emitted;
    for (const auto& frame : logProbs) {
        if (frame.empty()) continue;
        const auto best = static_cast<std::int64_t>(std::max_element(frame.begin(), frame.end()) - frame.begin());
        if (best != blankId && best != previous) emitted.push_back(best);
        previous = best;
    }
    return decodeCtcTokenIds(emitted, vocabulary);
}

std::string ctcGreedyDecode(const platform::coreml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId) {
    return ctcGreedyDecode(framesOf(logProbs), vocabulary, blankId);
}

std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates) {
    if (logProbs.empty() || logProbs.front().empty()) return "";
    const std::size_t V = logProbs.front().size();
    const std::size_t width = static_cast<std::size_t>(std::max<std::int64_t>(beamWidth, 0));
    const std::size_t candidateCount = static_cast<std::size_t>(std::max<std::int64_t>(tokenCandidates, 0));
    const WordScoring words{vocabulary, lm, lmWeight, wordBonus};

    std::vector<CtcBeam> beams{CtcBeam{{}, 0.0f, negInf, 0.0f, {}, std::nullopt}};
    std::vector<std::int64_t> candidates;
    for (const auto& row : logProbs) {
        if (row.size() < V) break;  // every frame must be at least as long as the first
        const float blankValue =
            blankId >= 0 && static_cast<std::size_t>(blankId) < row.size() ? row[static_cast<std::size_t>(blankId)] : negInf;
        selectCandidates(row, V, blankId, candidateCount, candidates);
        BeamTable next;
        for (const CtcBeam& beam : beams) extendBeam(next, beam, row, blankValue, candidates, words);
        beams = pruned(std::move(next.beams()), width);
    }

    if (lm) {
        for (CtcBeam& beam : beams) {
            const std::string word = joined(beam.wordPieces);
            if (!word.empty()) beam.lmScore += words.score(word, beam.prevWord);
        }
    }
    const CtcBeam* best = nullptr;
    for (const CtcBeam& beam : beams)
        if (!best || beam.total() > best->total()) best = &beam;
    return best ? decodeCtcTokenIds(best->prefix, vocabulary) : "";
}

std::string ctcBeamSearch(const platform::coreml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates) {
    return ctcBeamSearch(framesOf(logProbs), vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
}

}  // namespace vocalith
