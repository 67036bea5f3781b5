#include "nemotron/NemotronVocabularyBias.hpp"

#include "runtime/StringUtils.hpp"
#include "runtime/TreeRelease.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vocalith {

namespace {

constexpr char32_t kWordMarker = 0x2581;

std::u32string scalars(const std::string& utf8) {
    std::u32string out;
    const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto n = static_cast<int32_t>(utf8.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        out.push_back(c < 0 ? char32_t(0xFFFD) : char32_t(c));
    }
    return out;
}

// Lower case, then canonical composition.
std::u32string normalised(const std::string& text) {
    const std::string lower = StringUtils::lowercased(text);
    UErrorCode status = U_ZERO_ERROR;
    std::vector<UChar> utf16(lower.size() + 1);
    int32_t len16 = 0;
    u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &len16, lower.data(),
                         static_cast<int32_t>(lower.size()), 0xFFFD, nullptr, &status);
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return scalars(lower);
    std::vector<UChar> composed(static_cast<std::size_t>(len16) * 3 + 1);
    const int32_t len = unorm2_normalize(nfc, utf16.data(), len16, composed.data(),
                                         static_cast<int32_t>(composed.size()), &status);
    if (U_FAILURE(status)) return scalars(lower);
    std::u32string out;
    for (int32_t i = 0; i < len;) {
        UChar32 c;
        U16_NEXT(composed.data(), i, len, c);
        out.push_back(char32_t(c));
    }
    return out;
}

bool isWhitespace(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE); }

void raise(std::unordered_map<int, float>& into, int id, float boost) {
    auto it = into.find(id);
    if (it == into.end() || boost > it->second) into[id] = boost;
}

}  // namespace

struct NemotronVocabularyBias::Tables {
    struct Entry {
        std::u32string pieceForm;
        float boost;
    };
    struct TrieNode {
        std::map<std::uint32_t, std::unique_ptr<TrieNode>> children;
        std::vector<std::size_t> entryIndices;
        TrieNode() = default;
        TrieNode(const TrieNode&) = delete;
        TrieNode& operator=(const TrieNode&) = delete;
        ~TrieNode() { releaseChildren(*this); }  // as deep as the longest term
    };
    std::vector<Entry> entries;
    TrieNode trieRoot;
    std::unordered_map<int, float> freshStartCandidates;
    std::map<std::u32string, std::vector<int>> idsByPiece;
    std::unordered_map<int, std::u32string> pieceById;
    std::size_t tailCap = 0;
    std::size_t longestPiece = 0;  // no longer text is a piece: longer slices of a form are not looked up
};

bool NemotronVocabularyBias::isCJK(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

float NemotronVocabularyBias::effectiveBoost(const CustomVocabularyTerm& term, float defaultBoost) {
    if (term.weight && *term.weight <= weightCap) return *term.weight;  // NaN falls to the default
    return defaultBoost;
}

std::vector<std::string> NemotronVocabularyBias::usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost) {
    const float boost = effectiveBoost(term, defaultBoost);
    if (!(boost > 0.0f)) return {};
    std::vector<std::string> candidates{term.text};
    if (term.aliases) candidates.insert(candidates.end(), term.aliases->begin(), term.aliases->end());
    std::vector<std::string> kept;
    for (const auto& surface : candidates) {
        std::size_t visible = 0;
        bool cjk = false;
        for (char32_t c : scalars(surface)) {
            if (!isWhitespace(c)) ++visible;
            if (isCJK(c)) cjk = true;
        }
        if (visible >= (cjk ? 2u : 3u)) kept.push_back(surface);
    }
    return kept;
}

std::u32string NemotronVocabularyBias::pieceForm(const std::string& surface) {
    const std::u32string n = normalised(surface);
    const bool noMarkers = !n.empty() && isCJK(n.front());
    std::u32string out;
    bool atWordStart = true;
    for (char32_t c : n) {
        if (isWhitespace(c)) {
            atWordStart = true;
            continue;
        }
        if (atWordStart && !noMarkers) out.push_back(kWordMarker);
        atWordStart = false;
        out.push_back(c);
    }
    return out;
}

std::optional<NemotronVocabularyBias> NemotronVocabularyBias::make(const std::vector<CustomVocabularyTerm>& terms,
                                                                   const std::map<int, std::string>& pieces,
                                                                   float defaultBoost) {
    auto t = std::make_shared<Tables>();
    for (const auto& term : terms) {
        const float boost = effectiveBoost(term, defaultBoost);
        for (const auto& surface : usableSurfaces(term, defaultBoost)) {
            auto form = pieceForm(surface);
            if (form.empty()) continue;
            t->tailCap = std::max(t->tailCap, form.size());
            t->entries.push_back({std::move(form), boost});
        }
    }
    if (t->entries.empty()) return std::nullopt;
    for (const auto& [id, piece] : pieces) {
        if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>') continue;  // special and tag tokens
        auto form = normalised(piece);
        t->longestPiece = std::max(t->longestPiece, form.size());
        t->idsByPiece[form].push_back(id);
        t->pieceById[id] = std::move(form);
    }
    for (std::size_t e = 0; e < t->entries.size(); ++e) {
        Tables::TrieNode* node = &t->trieRoot;
        for (char32_t c : t->entries[e].pieceForm) {
            auto& child = node->children[std::uint32_t(c)];
            if (!child) child = std::make_unique<Tables::TrieNode>();
            node = child.get();
            node->entryIndices.push_back(e);
        }
    }
    for (const auto& entry : t->entries) {
        const auto& form = entry.pieceForm;
        const bool marked = form.front() == kWordMarker;
        for (std::size_t len = 1; len <= std::min(form.size(), t->longestPiece); ++len) {
            const std::u32string prefix = form.substr(0, len);
            if (prefix.size() == 1 && prefix[0] == kWordMarker) continue;
            // A fresh start needs two letters after the marker: "▁n" would begin too many words.
            if (marked && len - 1 < 2) continue;
            auto it = t->idsByPiece.find(prefix);
            if (it == t->idsByPiece.end()) continue;
            for (int id : it->second) raise(t->freshStartCandidates, id, entry.boost);
        }
    }
    return NemotronVocabularyBias(std::move(t));
}

void NemotronVocabularyBias::observe(int tokenId) {
    auto it = tables_->pieceById.find(tokenId);
    if (it == tables_->pieceById.end()) return;
    tail_ += it->second;
    if (tail_.size() > tables_->tailCap) tail_.erase(0, tail_.size() - tables_->tailCap);
    cached_.reset();
}

void NemotronVocabularyBias::resetMatchState() {
    tail_.clear();
    cached_.reset();
}

const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::candidates() {
    if (cached_) return *cached_;
    const Tables& tables = *tables_;
    std::unordered_map<int, float> result = tables.freshStartCandidates;
    const std::size_t tailLength = tail_.size();
    const std::size_t searchedLength = std::min(tables.tailCap, tailLength);
    for (std::size_t start = tailLength - searchedLength; start < tailLength; ++start) {
        const Tables::TrieNode* node = &tables.trieRoot;
        for (std::size_t i = start; i < tailLength && node; ++i) {
            auto child = node->children.find(std::uint32_t(tail_[i]));
            node = child == node->children.end() ? nullptr : child->second.get();
        }
        if (!node) continue;
        const std::size_t matched = tailLength - start;
        for (std::size_t entryIndex : node->entryIndices) {
            const auto& entry = tables.entries[entryIndex];
            if (entry.pieceForm.size() <= matched) continue;
            for (std::size_t len = 1; len <= tables.longestPiece && matched + len <= entry.pieceForm.size(); ++len) {
                const std::u32string continuation = entry.pieceForm.substr(matched, len);
                if (continuation.size() == 1 && continuation[0] == kWordMarker) continue;
                auto it = tables.idsByPiece.find(continuation);
                if (it == tables.idsByPiece.end()) continue;
                for (int id : it->second) raise(result, id, entry.boost);
            }
        }
    }
    std::vector<Candidate> list;
    list.reserve(result.size());
    for (const auto& [id, boost] : result) list.push_back({id, boost});
    // Ids ascending, so that equal boosted scores resolve the same way on every run.
    std::sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) { return a.tokenId < b.tokenId; });
    cached_ = std::move(list);
    return *cached_;
}

std::size_t NemotronVocabularyBias::entryCount() const { return tables_->entries.size(); }
std::size_t NemotronVocabularyBias::tailCap() const { return tables_->tailCap; }
const std::unordered_map<int, float>& NemotronVocabularyBias::freshStartCandidates() const {
    return tables_->freshStartCandidates;
}

}  // namespace vocalith
