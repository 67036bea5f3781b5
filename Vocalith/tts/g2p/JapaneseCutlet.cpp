// Whole-text assembly: half-width folding, normalisation, tokens, merging and spacing.
#include "tts/g2p/JapaneseCutlet.hpp"

#include <algorithm>
#include <set>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "runtime/StringUtils.hpp"
#include "tts/g2p/JapaneseNumberReader.hpp"
#include "tts/g2p/JapaneseTokenizer.hpp"

namespace vocalith {
namespace {

bool isDecimalScalar(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_DECIMAL; }

void appendScalar(std::string& out, UChar32 c) {
    icu::UnicodeString(c).toUTF8String(out);
}

const std::set<std::string> kOpeningMarks{"「", "『", "«"};
const std::set<std::string> kClosingMarks{"」", "』", "»"};
const std::set<std::string> kClosingPunctuation{"]", ")", ".", ",", "?", "!", ":"};
const std::set<std::string> kOpeningBrackets{"(", "["};
const std::set<std::string> kBeforeGlottalStop{"!", "\"", ",", ".", ":", ";", "?", "»", "—", "…", "”"};
const std::set<std::string> kQuotesAfterGlottalStop{"\"", "«", "“"};

}  // namespace

std::string JapaneseCutlet::foldingHalfWidthForms(const std::string& text) {
    const icu::UnicodeString in = icu::UnicodeString::fromUTF8(text);
    std::string out, pending;
    const auto flush = [&] {
        if (pending.empty()) return;
        out += StringUtils::nfkc(pending);
        pending.clear();
    };
    for (std::int32_t i = 0; i < in.length();) {
        const UChar32 c = in.char32At(i);
        i += U16_LENGTH(c);
        if (c >= 0xFF61 && c <= 0xFF9F) {
            appendScalar(pending, c);
            continue;
        }
        flush();
        if (c == 0xFF5E && i < in.length() && isDecimalScalar(in.char32At(i)))
            appendScalar(out, 0x301C);
        else
            appendScalar(out, c);
    }
    flush();
    return out;
}

bool JapaneseCutlet::isDecimalDigit(const std::string& character) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(character);
    if (u.isEmpty() || u.countChar32() != 1) return false;
    return isDecimalScalar(u.char32At(0));
}

std::string JapaneseCutlet::normalize(const std::string& text) {
    const std::vector<std::string> chars = StringUtils::graphemes(text);
    std::string replaced;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string& c = chars[i];
        if ((c == "〜" || c == "～") && i + 1 < chars.size() && isDecimalDigit(chars[i + 1])) {
            replaced += "から";
            continue;
        }
        const auto ext = katakanaPhoneticExtensions().find(c);
        replaced += ext == katakanaPhoneticExtensions().end() ? c : ext->second;
    }
    const std::string folded = StringUtils::nfkc(replaced);
    std::string out, run;
    const auto flushRun = [&] {
        if (run.empty()) return;
        out += ' ';
        out += JapaneseNumberReader::hiragana(run);
        run.clear();
    };
    for (const std::string& c : StringUtils::graphemes(folded)) {
        if (c.size() == 1 && c[0] >= '0' && c[0] <= '9') {
            run += c;
            continue;
        }
        flushRun();
        out += c;
    }
    flushRun();
    return out;
}

std::size_t JapaneseCutlet::longestWordBytes(const std::unordered_set<std::string>& dictionaryWords) {
    std::size_t longest = 0;
    for (const auto& word : dictionaryWords) longest = std::max(longest, word.size());
    return longest;
}

std::vector<JapaneseCutlet::Token> JapaneseCutlet::romajiTokens(const std::vector<Word>& words,
                                                                const std::unordered_set<std::string>& dictionaryWords,
                                                                std::optional<std::size_t> longestWord) {
    const std::size_t longest = longestWord ? *longestWord : longestWordBytes(dictionaryWords);
    std::vector<Word> merged;
    for (std::size_t i = 0; i < words.size();) {
        // The longest span of the run from here that is a listed word: grown word by word, since a
        // span longer than the longest listed word can be none (a text of one run would otherwise
        // join every span of it).
        std::size_t groupEnd = i + 1;
        std::string joined;
        for (std::size_t end = i + 1; end <= words.size(); ++end) {
            if (words[end - 1].charType != words[i].charType) break;
            joined += words[end - 1].surface;
            if (joined.size() > longest) break;
            if (dictionaryWords.count(joined)) groupEnd = end;
        }
        Word group{{}, {}, words[i].charType};
        for (std::size_t k = i; k < groupEnd; ++k) {
            group.surface += words[k].surface;
            group.hira += words[k].hira;
        }
        merged.push_back(std::move(group));
        i = groupEnd;
    }

    std::vector<Token> tokens;
    for (const Word& word : merged) {
        const std::string r = romajiWord(word);
        Token token{r, true};
        if (kOpeningMarks.count(word.surface) || kOpeningBrackets.count(r)) {
            if (!tokens.empty()) tokens.back().space = true;
            token.space = false;
        } else if (kClosingMarks.count(word.surface) || kClosingPunctuation.count(r)) {
            if (!tokens.empty()) tokens.back().space = false;
            token.space = true;
        } else if (r == " ") {
            token.space = false;
        }
        tokens.push_back(std::move(token));
    }
    for (Token& t : tokens) t.surface = StringUtils::replacingAll(t.surface, "っ", "");
    return tokens;
}

std::string JapaneseCutlet::removingSpacesAroundGlottalStop(const std::string& text) {
    const std::vector<std::string> chars = StringUtils::graphemes(text);
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] != " ") {
            out += chars[i];
            continue;
        }
        const bool hasPrevious = i > 0, hasNext = i + 1 < chars.size();
        const bool beforeStop = hasNext && chars[i + 1] == "ʔ" && hasPrevious && !kBeforeGlottalStop.count(chars[i - 1]);
        const bool afterStop = hasPrevious && chars[i - 1] == "ʔ" && (!hasNext || !kQuotesAfterGlottalStop.count(chars[i + 1]));
        if (!beforeStop && !afterStop) out += ' ';
    }
    return out;
}

std::string JapaneseCutlet::phonemize(const std::string& text, const JapaneseTokenizer& tokenizer,
                                      const std::unordered_set<std::string>& words,
                                      std::optional<std::size_t> longestWord) {
    if (text.empty()) return {};
    std::vector<Word> cutletWords;
    for (const auto& w : tokenizer.tokenize(normalize(text))) {
        const std::string& reading = !w.pron.empty() ? w.pron : !w.kana.empty() ? w.kana : w.surface;
        const std::int64_t charType = w.isUnknown && w.charType != katakanaCharType ? w.charType : kanaCharType;
        cutletWords.push_back({w.surface, katakanaToHiragana(reading), charType});
    }
    std::string joined;
    for (const Token& t : romajiTokens(cutletWords, words, longestWord)) {
        joined += t.surface;
        if (t.space) joined += ' ';
    }
    std::string collapsed;
    std::size_t from = 0;
    while (from <= joined.size()) {
        std::size_t blank = joined.find(' ', from);
        if (blank == std::string::npos) blank = joined.size();
        if (blank > from) {
            if (!collapsed.empty()) collapsed += ' ';
            collapsed.append(joined, from, blank - from);
        }
        from = blank + 1;
    }
    collapsed = StringUtils::replacingAll(StringUtils::replacingAll(collapsed, "(", "«"), ")", "»");
    return removingSpacesAroundGlottalStop(collapsed);
}

}  // namespace vocalith
