#include "textnorm/TextNormalizer.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <vector>

#include "runtime/StringUtils.hpp"
#include "tavro/Utf8.hpp"
#include "text_processing.h"
#include "textnorm/LibraryCall.hpp"

namespace vocalith {

namespace {

using platform::foundation::NLLexicalClass;

constexpr std::array<std::string_view, 9> kAmbiguousWords{"period", "dash", "colon", "pipe",   "slash",
                                                          "dot",    "plus", "hash",  "percent"};

bool isAmbiguous(std::string_view word) {
    const std::string lower = StringUtils::lowercased(std::string(word));
    for (std::string_view w : kAmbiguousWords) {
        if (lower == w) return true;
    }
    return false;
}

std::string utf8(char32_t cp) {
    std::string out;
    tavro::utf8::append(out, cp);
    return out;
}

bool isScalar(char32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

// The code points of the text, so that no placeholder can stand for a character already in it.
std::set<char32_t> codePointsOf(const std::string& text) {
    std::set<char32_t> out;
    for (std::size_t i = 0; i < text.size();) out.insert(tavro::utf8::decodeAt(text, i));
    return out;
}

std::string call(char* owned, const std::string& fallback) { return textnorm::takeString(owned).value_or(fallback); }

}  // namespace

TextNormalizer& TextNormalizer::shared() {
    static TextNormalizer instance;
    return instance;
}

TextNormalizer::TextNormalizer() : TextNormalizer(&platform::foundation::makeLexicalClassTagger) {}

TextNormalizer::TextNormalizer(TaggerFactory taggerFactory) : taggerFactory_(std::move(taggerFactory)) {}

std::string TextNormalizer::normalize(const std::string& text) const { return call(tp_normalize(text.c_str()), text); }

std::string TextNormalizer::tnNormalize(const std::string& text) const {
    return call(tp_tn_normalize(text.c_str()), text);
}

std::string TextNormalizer::tnNormalizeSentence(const std::string& text) const {
    return call(tp_tn_normalize_sentence(text.c_str()), text);
}

std::string TextNormalizer::normalizeSentence(const std::string& text) const {
    auto [masked, table] = maskAmbiguousWords(text);
    auto out = textnorm::takeString(tp_normalize_sentence(masked.c_str()));
    return out ? restoreMaskedWords(std::move(*out), table) : text;
}

std::string TextNormalizer::normalizeSentence(const std::string& text, std::uint32_t maxSpanTokens) const {
    auto [masked, table] = maskAmbiguousWords(text);
    auto out = textnorm::takeString(tp_normalize_sentence_with_options(masked.c_str(), 0, maxSpanTokens, 0));
    return out ? restoreMaskedWords(std::move(*out), table) : text;
}

ASRResult TextNormalizer::normalize(const ASRResult& result) const {
    const std::string normalized = normalizeSentence(result.text);
    if (normalized == result.text) return result;
    ASRResult out = result;
    out.text = normalized;
    out.performanceMetrics.reset();  // timings and terms are kept as they were, not re-aligned
    return out;
}

void TextNormalizer::addRule(const std::string& spoken, const std::string& written) const {
    tp_add_rule(spoken.c_str(), written.c_str());
}

bool TextNormalizer::removeRule(const std::string& spoken) const { return tp_remove_rule(spoken.c_str()) != 0; }

void TextNormalizer::clearRules() const { tp_clear_rules(); }

std::int64_t TextNormalizer::ruleCount() const { return static_cast<std::int64_t>(tp_rule_count()); }

std::optional<std::string> TextNormalizer::version() const {
    const char* v = tp_version();
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::pair<std::string, TextNormalizer::MaskTable> TextNormalizer::maskAmbiguousWords(const std::string& text) const {
    // The words between single spaces, each with its place in the text.
    std::vector<std::pair<std::string_view, std::size_t>> words;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) words.emplace_back(std::string_view(text).substr(at, end - at), at);
        at = end + 1;
    }
    bool any = false;
    for (const auto& w : words) any = any || isAmbiguous(w.first);
    if (!any) return {text, {}};

    auto tagger = taggerFactory_();
    tagger->setString(text);
    const std::set<char32_t> present = codePointsOf(text);
    char32_t next = 0xE000;
    auto advance = [&] {
        do {
            ++next;
        } while (present.count(next) != 0);
    };
    if (present.count(next) != 0) advance();

    // Each word is asked at its own place: a word said twice can be the noun once and the dictated
    // mark once ("the period comma ... the colon period").
    MaskTable table;
    std::string out;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const auto [w, at] = words[k];
        std::string piece(w);
        if (isAmbiguous(w)) {
            const auto cls = tagger->lexicalClass(at);
            const bool ordinary = cls == NLLexicalClass::noun || cls == NLLexicalClass::verb ||
                                  cls == NLLexicalClass::adjective || cls == NLLexicalClass::adverb;
            if (ordinary && words.size() >= 2 && isScalar(next)) {
                table[utf8(next)] = piece;
                piece = utf8(next);
                advance();
            }
        }
        if (k > 0) out += ' ';
        out += piece;
    }
    return {out, table};
}

std::string TextNormalizer::restoreMaskedWords(std::string text, const MaskTable& table) {
    if (table.empty()) return text;
    // One pass over the characters: a placeholder is one character, and no word holds one.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t from = i;
        tavro::utf8::decodeAt(text, i);
        const std::string_view character = std::string_view(text).substr(from, i - from);
        const auto it = table.find(character);
        if (it != table.end()) {
            out += it->second;
        } else {
            out += character;
        }
    }
    return out;
}

}  // namespace vocalith
