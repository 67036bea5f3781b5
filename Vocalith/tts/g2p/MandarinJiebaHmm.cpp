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
    const std::vector<std::string> c = StringUtils::graphemes(text);
    const std::size_t n = c.size();
    if (n == 0) return {};
    if (n == 1) return {c[0]};
    constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
    const auto& start = tables_.start();
    const auto& trans = tables_.trans();
    std::vector<std::array<double, 4>> emission(n);
    for (std::size_t t = 0; t < n; ++t) {
        const auto it = tables_.emit().find(c[t]);
        for (std::size_t s = 0; s < 4; ++s)
            emission[t][s] = (it != tables_.emit().end() && s < it->second.size())
                                 ? it->second[s]
                                 : MandarinJiebaHmmTables::unknownCharLogProb;
    }
    std::vector<std::array<double, 4>> v(n);
    std::vector<std::array<S, 4>> back(n);
    for (S s : allJiebaHmmStates) {
        const int i = rawValue(s);
        v[0][i] = (s == S::begin || s == S::single) ? start[i] + emission[0][i] : minusInfinity;
        back[0][i] = s;
    }
    for (std::size_t t = 1; t < n; ++t) {
        for (S s : allJiebaHmmStates) {
            const int i = rawValue(s);
            double best = minusInfinity;
            S bestPrevious = predecessors[i][0];
            for (S p : predecessors[i]) {
                const double score = emission[t][i] + (v[t - 1][rawValue(p)] + trans[rawValue(p)][i]);
                if (score > best) {
                    best = score;
                    bestPrevious = p;
                }
            }
            v[t][i] = best;
            back[t][i] = bestPrevious;
        }
    }
    std::vector<S> tags(n);
    tags[n - 1] = v[n - 1][rawValue(S::single)] > v[n - 1][rawValue(S::end)] ? S::single : S::end;
    for (std::size_t t = n - 1; t > 0; --t) tags[t - 1] = back[t][rawValue(tags[t])];
    std::vector<std::string> words;
    std::size_t from = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (tags[k] == S::end) {
            std::string word;
            for (std::size_t j = from; j <= k; ++j) word += c[j];
            words.push_back(std::move(word));
            from = k + 1;
        } else if (tags[k] == S::single) {
            // Characters left open by a begin or middle before a single stay in the output too.
            std::string word;
            for (std::size_t j = from; j < k; ++j) word += c[j];
            if (!word.empty()) words.push_back(std::move(word));
            words.push_back(c[k]);
            from = k + 1;
        }
    }
    if (from < n) {
        std::string word;
        for (std::size_t j = from; j < n; ++j) word += c[j];
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace vocalith
