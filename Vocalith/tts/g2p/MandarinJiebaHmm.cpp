#include "tts/g2p/MandarinJiebaHmm.hpp"

#include <array>
#include <limits>

#include "runtime/StringUtils.hpp"

namespace vocalith {

namespace {
using S = JiebaHmmState;
// Allowed predecessors of each state; the order decides ties.
constexpr std::array<std::array<S, 2>, 4> predecessors = {{
    {S::end, S::single},     // begin
    {S::middle, S::begin},   // middle
    {S::begin, S::middle},   // end
    {S::single, S::end},     // single
}};
}  // namespace

std::vector<std::string> MandarinJiebaHmm::segment(const std::string& text) const {
    const std::vector<std::string> characters = StringUtils::graphemes(text);
    const std::size_t charCount = characters.size();
    if (charCount == 0) return {};
    if (charCount == 1) return {characters[0]};
    constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
    const auto& start = tables_.start();
    const auto& trans = tables_.trans();
    std::vector<std::array<double, 4>> emission(charCount);
    for (std::size_t position = 0; position < charCount; ++position) {
        const auto it = tables_.emit().find(characters[position]);
        for (std::size_t state = 0; state < 4; ++state)
            emission[position][state] = (it != tables_.emit().end() && state < it->second.size())
                                 ? it->second[state]
                                 : MandarinJiebaHmmTables::unknownCharLogProb;
    }
    std::vector<std::array<double, 4>> viterbi(charCount);
    std::vector<std::array<S, 4>> back(charCount);
    for (S state : allJiebaHmmStates) {
        const int stateIndex = rawValue(state);
        viterbi[0][stateIndex] = (state == S::begin || state == S::single) ? start[stateIndex] + emission[0][stateIndex] : minusInfinity;
        back[0][stateIndex] = state;
    }
    for (std::size_t position = 1; position < charCount; ++position) {
        for (S state : allJiebaHmmStates) {
            const int stateIndex = rawValue(state);
            double best = minusInfinity;
            S bestPrevious = predecessors[stateIndex][0];
            for (S previous : predecessors[stateIndex]) {
                const double score = emission[position][stateIndex] + (viterbi[position - 1][rawValue(previous)] + trans[rawValue(previous)][stateIndex]);
                if (score > best) {
                    best = score;
                    bestPrevious = previous;
                }
            }
            viterbi[position][stateIndex] = best;
            back[position][stateIndex] = bestPrevious;
        }
    }
    std::vector<S> tags(charCount);
    tags[charCount - 1] = viterbi[charCount - 1][rawValue(S::single)] > viterbi[charCount - 1][rawValue(S::end)] ? S::single : S::end;
    for (std::size_t position = charCount - 1; position > 0; --position) tags[position - 1] = back[position][rawValue(tags[position])];
    std::vector<std::string> words;
    std::size_t from = 0;
    for (std::size_t k = 0; k < charCount; ++k) {
        if (tags[k] == S::end) {
            std::string word;
            for (std::size_t j = from; j <= k; ++j) word += characters[j];
            words.push_back(std::move(word));
            from = k + 1;
        } else if (tags[k] == S::single) {
            // Characters left open by a begin or middle before a single stay in the output too.
            std::string word;
            for (std::size_t j = from; j < k; ++j) word += characters[j];
            if (!word.empty()) words.push_back(std::move(word));
            words.push_back(characters[k]);
            from = k + 1;
        }
    }
    if (from < charCount) {
        std::string word;
        for (std::size_t j = from; j < charCount; ++j) word += characters[j];
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace vocalith
