#include "tts/pockettts/PocketTtsTextChunking.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "runtime/StringUtils.hpp"
#include "tavro/Trim.hpp"
#include "tavro/Utf8.hpp"
#include "tts/pockettts/PocketTTSError.hpp"
#include "tts/pockettts/PocketTtsConstants.hpp"

namespace vocalith::PocketTtsSynthesizer {

namespace {

constexpr int cacheCapacity = static_cast<int>(PocketTtsConstants::kvCacheMaxLen);

std::u32string toScalars(const std::string& utf8) {
    std::u32string out;
    const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto n = static_cast<std::int32_t>(utf8.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

std::string toUtf8(const std::u32string& scalars) {
    std::string out;
    for (char32_t c : scalars) {
        std::uint8_t buf[4];
        std::int32_t n = 0;
        UBool error = false;
        U8_APPEND(buf, n, 4, static_cast<UChar32>(c), error);
        if (!error) out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    return out;
}

UChar32 firstScalar(const std::string& character) {
    if (character.empty()) return -1;
    UChar32 c;
    std::int32_t i = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(character.data()), i, static_cast<std::int32_t>(character.size()), c);
    return c;
}

bool isNumeric(const std::string& character) {
    const UChar32 c = firstScalar(character);
    return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isLetter(const std::string& character) {
    const UChar32 c = firstScalar(character);
    return c >= 0 && (U_GET_GC_MASK(c) & U_GC_L_MASK);
}

bool isUppercaseLetter(const std::string& character) {
    const UChar32 c = firstScalar(character);
    return isLetter(character) && u_isUUppercase(c);
}

// The class "\s" of the regular expression: tab, line feed, form feed, carriage return, separators.
bool isRegexSpace(char32_t c) {
    return c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r' || (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK);
}

// White space and line breaks.
bool isWhitespaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 || (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK);
}

// The pieces between single spaces, empty ones dropped.
std::vector<std::string> spaceWords(const std::string& text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find(' ', start);
        const auto piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) words.push_back(piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return words;
}

std::string joinWords(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out += ' ';
        out += words[i];
    }
    return out;
}

std::string prepare(const std::string& text, PocketTtsLanguage language) {
    const bool french = language == PocketTtsLanguage::french24L;
    std::u32string in = toScalars(std::string(tavro::trimmedWhiteSpace(text)));
    std::u32string out;
    bool inSpaceRun = false;
    for (char32_t c : in) {
        if (c == U'\u2018' || c == U'\u2019') c = U'\'';
        else if (c == U'\u201C' || c == U'\u201D') c = U'"';
        else if (french && (c == U'\u00AB' || c == U'\u00BB')) c = U'"';
        else if (french && (c == U'\u00A0' || c == U'\u202F')) c = U' ';
        if (isRegexSpace(c)) {
            if (!inSpaceRun) out.push_back(U' ');
            inSpaceRun = true;
        } else {
            out.push_back(c);
            inSpaceRun = false;
        }
    }
    return toUtf8(out);
}

const std::unordered_set<std::string>& tableFor(PocketTtsLanguage language) {
    static const std::unordered_set<std::string> english(abbreviations().begin(), abbreviations().end());
    static const std::unordered_set<std::string> french(frenchAbbreviations().begin(), frenchAbbreviations().end());
    return language == PocketTtsLanguage::french24L ? french : english;
}

// The fit tests of one chunking run.
struct Budget {
    const SentencePieceTokenizer& tokenizer;
    int maxTokens;
    std::optional<int> voiceCachePosition;
    PocketTtsLanguage language;

    int raw(const std::string& t) const { return t.empty() ? 0 : static_cast<int>(tokenizer.encode(t).size()); }
    std::pair<std::string, int> normalized(const std::string& t, bool mid) const {
        auto u = normalizeText(t, mid, language).text;
        const int n = u.empty() ? 0 : static_cast<int>(tokenizer.encode(u).size());
        return {std::move(u), n};
    }
    bool cacheFits(const std::string& u, int n) const {
        return !voiceCachePosition || *voiceCachePosition + n + estimateRequiredCacheFrames(u) <= cacheCapacity;
    }
    bool fitsNormalized(const std::string& t, bool mid) const {
        auto [u, n] = normalized(t, mid);
        return n <= maxTokens && cacheFits(u, n);
    }
    bool fits(const std::string& t) const { return fitsNormalized(t, false); }
};

std::vector<std::string> wordSplit(const std::string& text, const Budget& budget) {
    const auto words = spaceWords(text);
    if (words.size() < 2) return {text};
    std::vector<std::string> results;
    std::vector<std::string> current;
    for (const auto& word : words) {
        auto candidate = current;
        candidate.push_back(word);
        if (budget.fits(joinWords(candidate)) || current.empty()) {
            current = std::move(candidate);  // a single word is never split further
        } else {
            results.push_back(joinWords(current));
            current = {word};
        }
    }
    if (!current.empty()) results.push_back(joinWords(current));
    if (results.size() >= 2) {
        const auto lastWords = spaceWords(results.back());
        auto prevWords = spaceWords(results[results.size() - 2]);
        if (lastWords.size() == 1 && prevWords.size() >= 2) {
            const std::string moved = prevWords.back();
            prevWords.pop_back();
            const std::string head = joinWords(prevWords);
            const std::string tail = moved + " " + results.back();
            if (budget.fits(head) && budget.fits(tail)) {
                results[results.size() - 2] = head;
                results.back() = tail;
            }
        }
    }
    return results;
}

std::vector<std::string> oversizedSplit(const std::string& sentence, const Budget& budget) {
    std::vector<std::string> results;
    std::string current;
    for (const auto& clause : splitAtClauseBoundaries(sentence)) {
        const std::string candidate = current.empty() ? clause : current + " " + clause;
        if (budget.fits(candidate)) {
            current = candidate;
            continue;
        }
        if (!current.empty()) results.push_back(current);
        if (budget.fits(clause)) {
            current = clause;
        } else {
            for (auto& piece : wordSplit(clause, budget)) results.push_back(std::move(piece));
            current.clear();
        }
    }
    if (!current.empty()) results.push_back(current);
    if (results.empty()) results.push_back(sentence);
    return results;
}

}  // namespace

const std::vector<std::string>& abbreviations() {
    static const std::vector<std::string> table{
        "dr",  "mr",  "mrs",  "ms",   "prof",   "sr",  "jr",  "st",  "vs",  "etc", "inc",  "ltd",
        "co",  "corp", "dept", "univ", "govt",  "approx", "avg", "est", "gen", "gov", "hon", "sgt",
        "cpl", "pvt", "capt", "lt",   "col",    "maj", "cmdr", "adm", "rev", "sen", "rep"};
    return table;
}

const std::vector<std::string>& frenchAbbreviations() {
    static const std::vector<std::string> table{
        "m",   "mm",  "mme", "mmes", "mlle", "mlles", "mtre", "mtres", "dr", "drs", "pr",  "prs", "me",
        "mes", "st",  "ste", "sts",  "stes", "etc",   "cf",   "ibid",  "op", "cit", "ndlr", "nb", "p",
        "pp",  "vol", "chap", "tome", "fig",  "av",   "bd",   "bld",   "rte", "no", "nos"};
    return table;
}

NormalizedText normalizeText(const std::string& input, bool isMidSentence, PocketTtsLanguage language) {
    std::string text = prepare(input, language);
    if (isMidSentence) return {text, static_cast<int>(PocketTtsConstants::longTextExtraFrames)};
    while (!text.empty() && (text.back() == ',' || text.back() == ';' || text.back() == ':')) text.pop_back();
    text = tavro::utf8::repaired(tavro::trimmedHorizontalSpace(text));
    if (!text.empty()) {
        const auto characters = StringUtils::graphemes(text);
        if (isLetter(characters.front())) text = StringUtils::uppercasingFirstCharacter(text);
        const char last = text.back();
        if (last != '.' && last != '!' && last != '?') text += '.';
    }
    if (static_cast<std::int64_t>(spaceWords(text).size()) < PocketTtsConstants::shortTextWordThreshold)
        return {std::string(8, ' ') + text, static_cast<int>(PocketTtsConstants::shortTextPadFrames)};
    return {text, static_cast<int>(PocketTtsConstants::longTextExtraFrames)};
}

std::vector<std::string> splitSentences(const std::string& text, PocketTtsLanguage language) {
    const auto& table = tableFor(language);
    const auto characters = StringUtils::graphemes(text);
    std::vector<std::string> sentences;
    std::string current;
    auto endSentence = [&] {
        auto trimmed = tavro::utf8::repaired(tavro::trimmedHorizontalSpace(current));
        if (!trimmed.empty()) sentences.push_back(std::move(trimmed));
        current.clear();
    };
    for (std::size_t k = 0; k < characters.size(); ++k) {
        const auto& ch = characters[k];
        current += ch;
        if (ch == "!" || ch == "?") {
            endSentence();
        } else if (ch == ".") {
            std::string w = tavro::utf8::repaired(tavro::trimmedHorizontalSpace(current));
            w.pop_back();  // the period
            const auto pieces = spaceWords(w);
            const std::string v = pieces.empty() ? w : pieces.back();
            const auto vChars = StringUtils::graphemes(v);
            const bool abbreviation = table.count(StringUtils::lowercased(v)) > 0;
            const bool initial = vChars.size() == 1 && isUppercaseLetter(vChars.front());
            const bool beforeNumber = k + 1 < characters.size() && isNumeric(characters[k + 1]);
            if (!abbreviation && !initial && !beforeNumber) endSentence();
        }
    }
    endSentence();
    return sentences;
}

std::vector<std::string> splitAtClauseBoundaries(const std::string& text) {
    const auto characters = StringUtils::graphemes(text);
    std::vector<std::string> clauses;
    std::string current;
    for (std::size_t k = 0; k < characters.size(); ++k) {
        const auto& ch = characters[k];
        current += ch;
        if (ch != "," && ch != ";" && ch != ":") continue;
        if (ch == "," && k > 0 && k + 1 < characters.size() && isNumeric(characters[k - 1]) &&
            isNumeric(characters[k + 1]))
            continue;  // a thousands separator
        auto trimmed = tavro::utf8::repaired(tavro::trimmedHorizontalSpace(current));
        if (!trimmed.empty()) clauses.push_back(std::move(trimmed));
        current.clear();
    }
    auto trimmed = tavro::utf8::repaired(tavro::trimmedHorizontalSpace(current));
    if (!trimmed.empty()) clauses.push_back(std::move(trimmed));
    return clauses;
}

std::vector<std::string> splitAtWordBoundaries(const std::string& text, const SentencePieceTokenizer& tokenizer,
                                               int maxTokens, std::optional<int> voiceCachePosition,
                                               PocketTtsLanguage language) {
    return wordSplit(text, Budget{tokenizer, maxTokens, voiceCachePosition, language});
}

std::vector<std::string> splitOversizedSentence(const std::string& sentence, const SentencePieceTokenizer& tokenizer,
                                                int maxTokens, std::optional<int> voiceCachePosition,
                                                PocketTtsLanguage language) {
    return oversizedSplit(sentence, Budget{tokenizer, maxTokens, voiceCachePosition, language});
}

std::vector<TextChunk> chunkTextWithMetadata(const std::string& text, const SentencePieceTokenizer& tokenizer,
                                             int maxTokens, std::optional<int> preferredMaxTokens,
                                             std::optional<int> voiceCachePosition, PocketTtsLanguage language) {
    const Budget budget{tokenizer, maxTokens, voiceCachePosition, language};
    const int limit = preferredMaxTokens && *preferredMaxTokens < maxTokens ? *preferredMaxTokens : maxTokens;
    const std::string prepared = prepare(text, language);
    if (budget.raw(prepared) <= limit && budget.fitsNormalized(prepared, false)) return {{prepared, false}};

    std::vector<TextChunk> pieces;
    for (const auto& sentence : splitSentences(prepared, language)) {
        if (budget.fitsNormalized(sentence, false)) {
            pieces.push_back({sentence, false});
            continue;
        }
        const auto parts = oversizedSplit(sentence, budget);
        for (std::size_t j = 0; j < parts.size(); ++j) pieces.push_back({parts[j], j > 0});
    }
    if (pieces.empty()) return {{prepared, false}};

    std::vector<TextChunk> chunks;
    TextChunk current = pieces.front();
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const auto& next = pieces[i];
        if (next.isMidSentence != current.isMidSentence) {
            chunks.push_back(std::move(current));
            current = next;
            continue;
        }
        const std::string candidate = current.text + " " + next.text;
        if (budget.raw(candidate) <= limit && budget.fitsNormalized(candidate, current.isMidSentence)) {
            current.text = candidate;
        } else {
            chunks.push_back(std::move(current));
            current = next;
        }
    }
    chunks.push_back(std::move(current));
    return chunks;
}

int effectiveMaxTokensPerChunk(int requested, int voiceCachePosition) {
    if (requested < 1) throw PocketTTSError::processingFailed("PocketTTS maxTokensPerChunk must be greater than zero");
    if (voiceCachePosition < 0)
        throw PocketTTSError::processingFailed("PocketTTS voice cache position cannot be negative");
    if (voiceCachePosition > cacheCapacity - 2)
        throw PocketTTSError::processingFailed(
            "PocketTTS voice conditioning uses " + std::to_string(voiceCachePosition) + " of " +
            std::to_string(cacheCapacity) + " cache positions, leaving too little room for generation");
    return std::min(requested, cacheCapacity - 1 - voiceCachePosition);
}

int estimateRequiredCacheFrames(const std::string& text) {
    int words = 0;
    bool inWord = false;
    for (char32_t c : toScalars(text)) {
        const bool space = isWhitespaceOrNewline(c);
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    return std::max(1, static_cast<int>(std::ceil((words * 0.5 + 2.0) * 12.5)));
}

int estimateMaxFrames(const std::string& text) {
    const auto words = static_cast<double>(spaceWords(text).size());
    return static_cast<int>((words + 2.0) * 12.5);
}

}  // namespace vocalith::PocketTtsSynthesizer
