#include "RollingWords.hpp"

#include <algorithm>
#include <cmath>

#include "UnicodeText.hpp"
#include "tavro/Utf8.hpp"

namespace vocalith_run {

namespace {

std::optional<std::int64_t> samplesOf(double seconds) {
    const double v = seconds * 16000.0;
    if (!std::isfinite(v) || std::fabs(v) > 9.0e15) return std::nullopt;
    return static_cast<std::int64_t>(std::llround(v));  // halves away from zero
}

std::vector<std::string> splitPieces(const std::string& text, std::string_view separators) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (separators.find(c) != std::string_view::npos) {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces) out += (out.empty() ? "" : " ") + p;
    return out;
}

std::string concatenated(const std::vector<RollingWord>& words) {
    std::string text;
    for (const auto& w : words) text += w.text;
    return text;
}

std::int64_t midpoint(const RollingWord& w) { return (w.start + w.end) / 2; }

}  // namespace

std::vector<RollingWord> rollingWords(const std::vector<vocalith::TokenTiming>& tokens, std::int64_t offsetSamples) {
    // Words from the one grouping of pieces, in absolute samples; a token whose times have no
    // sample index takes no part.
    std::vector<vocalith::TokenTiming> usable;
    usable.reserve(tokens.size());
    for (const auto& t : tokens) {
        if (samplesOf(t.startTime) && samplesOf(t.endTime)) usable.push_back(t);
    }
    std::vector<RollingWord> words;
    for (auto& w : vocalith::groupPiecesIntoWords(usable)) {
        const std::int64_t start = offsetSamples + *samplesOf(w.startTime);
        const std::int64_t end = offsetSamples + *samplesOf(w.endTime);
        words.push_back(RollingWord{" " + std::move(w.word), start, std::max(start, end)});
    }
    return words;
}

std::string rollingText(const std::vector<RollingWord>& words) { return joined(splitPieces(concatenated(words), " \n\t")); }

std::string rollingNormalized(const std::vector<RollingWord>& words) {
    const std::string kept = unicode::lettersMarksDigitsAndSpaces(unicode::lowercased(concatenated(words)));
    return unicode::canonical(joined(splitPieces(kept, " ")));
}

bool rollingEndsSentence(const RollingWord& word) {
    const std::string t = unicode::trimBlanks(word.text);
    if (t.empty()) return false;
    // `t` is well-formed (trimming re-encodes it), so a final mark is its last scalar.
    const auto endsWith = [&](std::string_view mark) { return std::string_view(t).ends_with(mark); };
    static constexpr std::string_view kEnds[] = {".", "?", "!", "\u3002", "\uFF1F", "\uFF01"};
    if (std::none_of(std::begin(kEnds), std::end(kEnds), endsWith)) return false;
    if (!endsWith(".")) return true;
    const std::string l = unicode::lowercased(t);
    if (std::find(kRollingAbbreviations.begin(), kRollingAbbreviations.end(), l) != kRollingAbbreviations.end()) return false;
    if (l.size() >= 2 && l.compare(l.size() - 2, 2, "..") == 0) return true;
    if (std::string_view(l).substr(0, l.size() - 1).find('.') != std::string_view::npos) return tavro::utf8::scalarCount(l) > 6;
    return true;
}

RollingDecision rollingDecide(const std::vector<RollingWord>& words, const std::optional<std::vector<RollingWord>>& prev,
                              std::int64_t commitCut, std::int64_t decodedEnd, bool final) {
    const auto count = static_cast<std::ptrdiff_t>(words.size());
    const std::int64_t open = decodedEnd - commitCut;
    const std::int64_t horizon = decodedEnd - 24000;
    const auto at = [&](std::ptrdiff_t i) -> const RollingWord& { return words[static_cast<std::size_t>(i)]; };

    if (final) return {decodedEnd, words, {}};
    if (count == 0) {
        if (open <= 80000) return {};
        return {decodedEnd - 16000, {}, {}};
    }
    const auto gapMid = [&](std::ptrdiff_t i) { return (at(i).end + at(i + 1).start) / 2; };
    const auto cutAfter = [&](std::ptrdiff_t i) {
        return i < count - 1 ? gapMid(i) : std::min(at(i).end + 6400, horizon);
    };
    const auto eligible = [&](std::ptrdiff_t i) { return at(i).end <= horizon && (i == count - 1 || gapMid(i) <= horizon); };
    const auto agreed = [&](std::ptrdiff_t i, std::int64_t cut) {
        if (!prev) return false;
        std::vector<RollingWord> before;
        for (const auto& word : *prev) {
            if (midpoint(word) < cut) before.push_back(word);
        }
        const std::vector<RollingWord> head(words.begin(), words.begin() + i + 1);
        return rollingNormalized(before) == rollingNormalized(head);
    };
    const auto decision = [&](std::ptrdiff_t i) {
        return RollingDecision{cutAfter(i), std::vector<RollingWord>(words.begin(), words.begin() + i + 1),
                               std::vector<RollingWord>(words.begin() + i + 1, words.end())};
    };
    const auto latest = [&](const auto& condition) -> std::optional<std::ptrdiff_t> {
        for (std::ptrdiff_t i = count - 1; i >= 0; --i) {
            if (eligible(i) && condition(i)) return i;
        }
        return std::nullopt;
    };

    for (std::ptrdiff_t i = count - 1; i >= 0; --i) {
        if (eligible(i) && rollingEndsSentence(at(i)) && agreed(i, cutAfter(i))) return decision(i);
    }
    if (open < 160000) return {std::nullopt, {}, words};
    const auto pauseCut = latest([&](std::ptrdiff_t i) { return i != count - 1 && at(i + 1).start - at(i).end >= 4800; });
    const auto commaCut = latest([&](std::ptrdiff_t i) {
        const std::string text = unicode::trimBlanks(at(i).text);
        return !text.empty() && text.back() == ',';
    });
    for (const auto& candidate : {pauseCut, commaCut}) {
        if (candidate && agreed(*candidate, cutAfter(*candidate))) return decision(*candidate);
    }
    if (open < 192000) return {std::nullopt, {}, words};
    if (pauseCut) return decision(*pauseCut);
    if (commaCut) return decision(*commaCut);
    if (const auto any = latest([](std::ptrdiff_t) { return true; })) return decision(*any);
    const std::int64_t cut = commitCut + 16000 < at(0).start - 6400 ? at(0).start - 6400 : horizon;
    RollingDecision out{cut, {}, {}};
    for (const auto& word : words) {
        if (midpoint(word) >= cut) out.tentative.push_back(word);
    }
    return out;
}

}  // namespace vocalith_run
