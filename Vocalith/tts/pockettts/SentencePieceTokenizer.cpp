#include "tts/pockettts/SentencePieceTokenizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "tavro/Utf8.hpp"

namespace vocalith {

namespace {

void appendUtf8(std::string& out, char32_t c) {
    std::uint8_t buf[4];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(buf, n, 4, static_cast<UChar32>(c), error);
    if (!error) out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Canonically equivalent texts map to one key (their composed form).
std::string canonicalKey(const std::string& utf8) {
    if (tavro::utf8::isAscii(utf8))
        return utf8;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return utf8;
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(utf8);
    if (nfc->isNormalized(source, status) && U_SUCCESS(status)) return utf8;
    status = U_ZERO_ERROR;
    icu::UnicodeString composed = nfc->normalize(source, status);
    if (U_FAILURE(status)) return utf8;
    std::string out;
    composed.toUTF8String(out);
    return out;
}

std::u32string scalars(const std::string& utf8) {
    std::u32string out;
    const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

}  // namespace

SentencePieceTokenizer::SentencePieceTokenizer(std::span<const std::uint8_t> modelData)
    : pieces_(SentencePieceProto::parse(modelData)) {
    float lowest = 0.0f;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        const auto& p = pieces_[i];
        pieceToId_[canonicalKey(p.piece)] = static_cast<int>(i);  // a later duplicate wins
        maxPieceLength_ = std::max(maxPieceLength_, static_cast<int>(scalars(p.piece).size()));
        if (!std::isnan(p.score)) lowest = std::min(lowest, p.score);
    }
    unknownScore_ = lowest - 10.0f;
    for (int b = 0; b < 256; ++b) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        if (auto it = pieceToId_.find(name); it != pieceToId_.end())
            byteToId_[static_cast<std::uint8_t>(b)] = it->second;
    }
}

int SentencePieceTokenizer::lookup(const std::string& utf8) const {
    auto it = pieceToId_.find(canonicalKey(utf8));
    return it == pieceToId_.end() ? -1 : it->second;
}

int SentencePieceTokenizer::pieceId(const std::string& text) const { return lookup(text); }

std::vector<int> SentencePieceTokenizer::encode(const std::string& text) const {
    if (text.empty()) return {};
    std::u32string normalized = U"\u2581";
    for (char32_t c : scalars(text)) normalized.push_back(c == U' ' ? U'\u2581' : c);
    return viterbiDecode(normalized);
}

std::vector<int> SentencePieceTokenizer::viterbiDecode(const std::u32string& s) const {
    const std::size_t n = s.size();
    std::vector<float> best(n + 1, -std::numeric_limits<float>::infinity());
    struct Back {
        int id = 0;
        std::size_t start = 0;
    };
    std::vector<Back> back(n + 1);
    best[0] = 0.0f;
    std::string candidateText;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t maxLen = std::min(n - i, static_cast<std::size_t>(maxPieceLength_));
        bool covered = false;
        candidateText.clear();
        for (std::size_t len = 1; len <= maxLen; ++len) {
            appendUtf8(candidateText, s[i + len - 1]);
            const int id = lookup(candidateText);
            if (id < 0) continue;
            if (len == 1) covered = true;
            const float candidate = best[i] + pieces_[static_cast<std::size_t>(id)].score;
            if (candidate > best[i + len]) {
                best[i + len] = candidate;
                back[i + len] = {id, i};
            }
        }
        if (!covered) {
            const float candidate = best[i] + unknownScore_;
            if (candidate > best[i + 1]) {
                best[i + 1] = candidate;
                back[i + 1] = {-1, i};
            }
        }
    }
    // Walk back, collecting steps in reverse, then emit in text order.
    std::vector<Back> steps;
    for (std::size_t pos = n; pos > 0;) {
        const Back step = back[pos];
        steps.push_back(step);
        if (step.start >= pos) break;  // unreachable position; cannot happen with the unknown step
        pos = step.start;
    }
    std::vector<int> ids;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        if (it->id >= 0) {
            ids.push_back(it->id);
        } else {
            for (int id : byteFallbackIds(s[it->start])) ids.push_back(id);
        }
    }
    return ids;
}

std::vector<int> SentencePieceTokenizer::byteFallbackIds(char32_t scalar) const {
    std::string bytes;
    appendUtf8(bytes, scalar);
    std::vector<int> ids;
    for (char b : bytes) {
        auto it = byteToId_.find(static_cast<std::uint8_t>(b));
        if (it == byteToId_.end()) return {};  // the whole character is dropped
        ids.push_back(it->second);
    }
    return ids;
}

}  // namespace vocalith
