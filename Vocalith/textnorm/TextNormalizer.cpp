#include "textnorm/TextNormalizer.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf.h>

#include <array>
#include <set>
#include <string_view>
#include <vector>

#include "models/TextUtils.hpp"
#include "text_processing.h"
#include "textnorm/LibraryCall.hpp"

namespace vocalith {

namespace {

using platform::foundation::NLLexicalClass;

constexpr std::array<std::string_view, 9> kAmbiguousWords{"period", "dash",  "colon",   "pipe", "slash",
                                                          "dot",    "plus", "hash", "percent"};

bool isAmbiguous(const std::string& word) {
    std::string lower;
    icu::UnicodeString::fromUTF8(word).toLower().toUTF8String(lower);
    for (std::string_view w : kAmbiguousWords) {
        if (lower == w) return true;
    }
    return false;
}

std::string utf8(char32_t cp) {
    std::string out;
    icu::UnicodeString(static_cast<UChar32>(cp)).toUTF8String(out);
    return out;
}

bool isScalar(char32_t cp) { return cp <= UCHAR_MAX_VALUE && !U_IS_SURROGATE(cp); }

// The code points of the text, so that no placeholder can stand for a character already in it.
std::set<char32_t> codePointsOf(const std::string& text) {
    std::set<char32_t> out;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) out.insert(static_cast<char32_t>(u.char32At(i)));
    return out;
}

std::string call(char* owned, const std::string& fallback) {
    return textnorm::takeString(owned).value_or(fallback);
}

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
    const std::vector<std::string> words = text::splitDroppingEmpty(text, ' ');
    bool any = false;
    for (const auto& w : words) any = any || isAmbiguous(w);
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

    MaskTable table;
    std::string out;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const std::string& w = words[k];
        std::string piece = w;
        if (isAmbiguous(w)) {
            // The first occurrence of the word's text, also for a repeated word.
            const std::size_t at = text.find(w);
            if (at != std::string::npos) {
                const auto cls = tagger->lexicalClass(at);
                const bool ordinary = cls == NLLexicalClass::noun || cls == NLLexicalClass::verb ||
                                      cls == NLLexicalClass::adjective || cls == NLLexicalClass::adverb;
                if (ordinary && words.size() >= 2 && isScalar(next)) {
                    piece = utf8(next);
                    table[piece] = w;
                    advance();
                }
            }
        }
        if (k > 0) out += ' ';
        out += piece;
    }
    return {out, table};
}

std::string TextNormalizer::restoreMaskedWords(std::string text, const MaskTable& table) {
    for (const auto& [placeholder, word] : table) {
        std::string out;
        std::size_t from = 0;
        for (std::size_t hit; (hit = text.find(placeholder, from)) != std::string::npos; from = hit + placeholder.size()) {
            out.append(text, from, hit - from);
            out += word;
        }
        out.append(text, from);
        text = std::move(out);
    }
    return text;
}

}  // namespace vocalith
