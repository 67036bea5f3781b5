#include "tts/chatterbox/ChatterboxTokenizer.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "runtime/StringUtils.hpp"
#include "tts/chatterbox/ChatterboxError.hpp"
#include "runtime/JsonInteger.hpp"
#include "runtime/BytePairMerge.hpp"
#include "models/JsonFileRefusal.hpp"

namespace vocalith {
namespace {

using json = nlohmann::json;


// Code points of UTF-8 text; invalid sequences read as U+FFFD.
std::vector<UChar32> codePoints(const std::string& text) {
    std::vector<UChar32> out;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        out.push_back(c < 0 ? 0xFFFD : c);
    }
    return out;
}

bool isWhiteSpace(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// ICU's \w: alphabetic, marks, decimal digits, connector punctuation, ZWNJ and ZWJ.
bool isWordCharacter(UChar32 c) {
    if (c == 0x200C || c == 0x200D) return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto mask = U_GET_GC_MASK(c);
    return (mask & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

std::string nfkd(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status)) return text;
    const icu::UnicodeString decomposed = normalizer->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string out;
    decomposed.toUTF8String(out);
    return out;
}

ChatterboxError malformed(const std::string& detail) { return ChatterboxError::malformedAsset(detail); }

}  // namespace

ChatterboxTokenizer::ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL) {
    const auto doc = readJsonAs([](const std::string& message) { return ChatterboxError::malformedAsset(message); },
                                [&] { return tavro::JsonDocument::read(tokenizerJsonURL, tavro::input_kind::tokenizer); });
    const json& root = doc.root();
    const json* model = nullptr;
    if (root.is_object()) {
        const auto modelEntry = root.find("model");
        if (modelEntry != root.end() && modelEntry->is_object()) model = &*modelEntry;
    }
    const auto vocab = model ? model->find("vocab") : json::const_iterator{};
    if (!model || vocab == model->end() || !vocab->is_object()) {
        throw malformed("tokenizer json missing model.vocab");
    }
    for (const auto& [symbol, value] : vocab->items()) {
        std::int64_t id = 0;
        if (!jsonInt64(value, id)) throw malformed("tokenizer json: non-integer id for vocab entry '" + symbol + "'");
        vocab_.emplace(symbol, id);
    }

    const auto added = root.find("added_tokens");
    if (added != root.end() && added->is_array() &&
        std::all_of(added->begin(), added->end(), [](const json& entry) { return entry.is_object(); })) {
        for (const auto& entry : *added) {
            const auto content = entry.find("content");
            const auto id = entry.find("id");
            AddedToken token;
            if (content == entry.end() || !content->is_string() || id == entry.end() || !jsonInt64(*id, token.id)) {
                throw malformed("tokenizer json: malformed added_tokens entry");
            }
            token.content = content->get<std::string>();
            // Empty content would match everywhere without consuming a character.
            if (token.content.empty()) throw malformed("tokenizer json: empty added_tokens content");
            addedTokens_.push_back(std::move(token));
        }
        std::vector<std::pair<std::size_t, AddedToken>> keyed;
        for (auto& token : addedTokens_) keyed.emplace_back(StringUtils::graphemes(token.content).size(), std::move(token));
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        addedTokens_.clear();
        for (auto& [count, token] : keyed) {
            addedTokenGraphemes_.push_back(StringUtils::canonicalGraphemes(token.content));
            addedTokens_.push_back(std::move(token));
        }
    }

    if (model) {
        const auto merges = model->find("merges");
        if (merges != model->end() && merges->is_array()) {
            std::int64_t rank = 0;
            for (const auto& merge : *merges) {
                if (merge.is_string()) {
                    mergeRank_[merge.get<std::string>()] = rank;
                } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
                    mergeRank_[merge[0].get<std::string>() + " " + merge[1].get<std::string>()] = rank;
                }
                ++rank;
            }
        }
    }

    const auto unk = vocab_.find("[UNK]");
    unkId_ = unk == vocab_.end() ? 1 : unk->second;
}

void ChatterboxTokenizer::validate(std::int64_t rows) const {
    const auto outside = [rows](std::int64_t id) { return id < 0 || id >= rows; };
    for (const auto& [symbol, id] : vocab_) {
        if (outside(id)) {
            throw malformed("tokenizer vocab id " + std::to_string(id) + " for '" + symbol + "' outside 0..<" +
                            std::to_string(rows));
        }
    }
    for (const auto& t : addedTokens_) {
        if (outside(t.id)) {
            throw malformed("tokenizer added-token id " + std::to_string(t.id) + " for '" + t.content +
                            "' outside 0..<" + std::to_string(rows));
        }
    }
    if (outside(unkId_)) throw malformed("tokenizer [UNK] id " + std::to_string(unkId_) + " out of range");
}

std::string ChatterboxTokenizer::capitalizingLowercaseFirst(const std::string& raw) {
    std::string text = raw;
    const auto clusters = StringUtils::graphemes(text);
    if (!clusters.empty()) {
        const std::string& first = clusters.front();
        const std::string upper = StringUtils::uppercasingFirstCharacter(first);
        if (upper != first && StringUtils::lowercased(first) == first) text = upper + text.substr(first.size());
    }
    return text;
}

std::string ChatterboxTokenizer::collapsingWhitespace(const std::string& text) {
    std::string joined;
    std::string piece;
    for (UChar32 c : codePoints(text)) {
        if (isWhiteSpace(c)) {
            if (!piece.empty()) {
                if (!joined.empty()) joined += ' ';
                joined += piece;
                piece.clear();
            }
        } else {
            piece += StringUtils::fromScalar(static_cast<char32_t>(c));
        }
    }
    if (!piece.empty()) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    return joined;
}

void ChatterboxTokenizer::replaceAll(std::string& text, const std::string& find, const std::string& with) {
    text = StringUtils::replacingAll(text, find, with);
}

std::string ChatterboxTokenizer::puncNorm(const std::string& raw) {
    if (raw.empty()) return "You need to add some text for me to talk.";
    std::string text = collapsingWhitespace(capitalizingLowercaseFirst(raw));

    static const std::pair<const char*, const char*> replacements[] = {
        {"...", ", "},          {"\u2026", ", "}, {":", ","},       {" - ", ", "},
        {";", ", "},            {"\u2014", "-"},  {"\u2013", "-"},  {" ,", ","},
        {"\u201C", "\""},       {"\u201D", "\""}, {"\u2018", "'"},  {"\u2019", "'"},
    };
    for (const auto& [find, with] : replacements) replaceAll(text, find, with);

    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (!text.empty()) {
        static const char* enders[] = {".", "!", "?", "-", ",", "\u3001", "\uFF0C", "\u3002", "\uFF1F", "\uFF01"};
        const std::string last = StringUtils::graphemes(text).back();
        if (std::none_of(std::begin(enders), std::end(enders), [&](const char* e) { return last == e; })) text += ".";
    }
    if (text.empty()) return ".";
    return text;
}

std::vector<std::int64_t> ChatterboxTokenizer::encode(const std::string& text, const std::string& languageId) const {
    std::string prepared = "[" + StringUtils::lowercased(languageId) + "]" + nfkd(StringUtils::lowercased(text));
    replaceAll(prepared, " ", "[SPACE]");
    return segmentIds(splitAddedTokens(prepared), [this](const std::string& run, std::vector<std::int64_t>& ids) {
        for (const std::string& piece : preTokenize(run)) {
            const auto pieceIds = bpe(piece);
            ids.insert(ids.end(), pieceIds.begin(), pieceIds.end());
        }
    });
}

std::vector<ChatterboxTokenizer::Segment> ChatterboxTokenizer::splitAddedTokens(const std::string& text) const {
    const std::vector<std::string> chars = StringUtils::canonicalGraphemes(text);
    // Every added token of this vocabulary starts with "[".
    return splitAtAddedTokens(chars, chars, addedTokens_, addedTokenGraphemes_, [&](std::size_t i, const auto& take) {
        if (chars[i] != "[") return;
        for (std::size_t t = 0; t < addedTokens_.size(); ++t)
            if (take(t)) return;
    });
}

std::vector<std::string> ChatterboxTokenizer::preTokenize(const std::string& text) {
    std::vector<std::string> out;
    const std::vector<UChar32> cps = codePoints(text);
    std::size_t i = 0;
    while (i < cps.size()) {
        if (isWhiteSpace(cps[i]) && !isWordCharacter(cps[i])) {
            ++i;
            continue;
        }
        const bool word = isWordCharacter(cps[i]);
        std::string piece;
        while (i < cps.size() && isWordCharacter(cps[i]) == word && (word || !isWhiteSpace(cps[i]))) {
            piece += StringUtils::fromScalar(static_cast<char32_t>(cps[i]));
            ++i;
        }
        out.push_back(std::move(piece));
    }
    return out;
}

std::vector<std::int64_t> ChatterboxTokenizer::bpe(const std::string& piece) const {
    std::vector<std::string> symbols;
    for (UChar32 c : codePoints(piece)) {
        std::string s;
        s += StringUtils::fromScalar(static_cast<char32_t>(c));
        symbols.push_back(std::move(s));
    }
    std::vector<std::int64_t> ids;
    for (const auto& s : mergeBytePairs(std::move(symbols), mergeRank_)) {
        const auto it = vocab_.find(s);
        ids.push_back(it == vocab_.end() ? unkId_ : it->second);
    }
    return ids;
}

}  // namespace vocalith
