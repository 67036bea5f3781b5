#include "vocabulary/CustomVocabulary.hpp"

#include <unicode/uchar.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "runtime/AppLogger.hpp"
#include "runtime/StringUtils.hpp"
#include "tavro/InputFile.hpp"
#include "tavro/JsonFields.hpp"
#include "tavro/Trim.hpp"
#include "vocabulary/ContextBiasingConstants.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const AppLogger& customVocabularyLogger() {
    static const AppLogger instance("CustomVocabulary");
    return instance;
}

std::optional<float> clampedSimilarity(std::optional<float> value) {
    if (!value) return value;
    if (std::isnan(*value) || *value < 0.0f) return 0.0f;
    if (*value > 1.0f) return 1.0f;
    return value;
}

// The code points of UTF-8 text; invalid bytes read as U+FFFD.
std::vector<UChar32> scalars(const std::string& text) {
    std::vector<UChar32> out;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        out.push_back(c < 0 ? 0xFFFD : c);
    }
    return out;
}

bool isLineBreak(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

std::string fromScalars(const std::vector<UChar32>& cps, std::size_t begin, std::size_t end) {
    std::string out;
    icu::UnicodeString u;
    for (std::size_t i = begin; i < end; ++i) u.append(cps[i]);
    u.toUTF8String(out);
    return out;
}


std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    return out;
}

// --- JSON ---------------------------------------------------------------------------------------

// Numbers are kept as 32-bit floats: one past their range is refused, not made infinite.
constexpr tavro::NumberRange kFloatRange{-std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};

std::optional<float> readFloat(const tavro::JsonFields& object, const char* key) {
    if (auto value = object.number(key, kFloatRange)) return static_cast<float>(*value);
    return std::nullopt;
}

CustomVocabularyTerm termFromJson(const tavro::JsonFields& object) {
    return CustomVocabularyTerm(object.requireString("text"), readFloat(object, "weight"), object.strings("aliases"),
                                object.integers("tokenIds"), object.integers("ctcTokenIds"),
                                readFloat(object, "minSimilarity"));
}

json termToJson(const CustomVocabularyTerm& term) {
    json out = json::object();
    out["text"] = term.text;
    if (term.weight) out["weight"] = *term.weight;
    if (term.aliases) out["aliases"] = *term.aliases;
    if (term.tokenIds) out["tokenIds"] = *term.tokenIds;
    if (term.ctcTokenIds) out["ctcTokenIds"] = *term.ctcTokenIds;
    if (term.minSimilarity) out["minSimilarity"] = *term.minSimilarity;
    return out;
}

CustomVocabularyConfig configFromJson(const tavro::JsonFields& root) {
    CustomVocabularyConfig config;
    config.alpha = readFloat(root, "alpha");
    const json& terms = root.requireArray("terms");
    for (std::size_t i = 0; i < terms.size(); ++i)
        config.terms.push_back(termFromJson(tavro::JsonFields(terms[i], root.file(), root.path("terms") + "[" + std::to_string(i) + "]")));
    config.minCtcScore = readFloat(root, "minCtcScore");
    config.minSimilarity = readFloat(root, "minSimilarity");
    config.minCombinedConfidence = readFloat(root, "minCombinedConfidence");
    config.minTermLength = root.integer("minTermLength");
    return config;
}

// `decode` on the parsed text; every refusal of the reader (empty, not JSON, a field of another
// type) is the vocabulary's decoding error, naming the file and the field.
template <typename Decode>
auto decoded(std::string_view text, std::string name, Decode&& decode) {
    try {
        const auto document = tavro::JsonDocument::parse(text, std::move(name));
        return decode(document.fields());
    } catch (const tavro::JsonFileError& e) {
        throw VocabularyDecodingError(e.what());
    }
}

// A leading UTF-8 byte-order mark says nothing about the content.
std::string_view withoutByteOrderMark(std::string_view bytes) {
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
        static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
        bytes.remove_prefix(3);
    return bytes;
}

}  // namespace

// --- Records ------------------------------------------------------------------------------------

CustomVocabularyTerm::CustomVocabularyTerm(std::string text_, std::optional<float> weight_,
                                           std::optional<std::vector<std::string>> aliases_,
                                           std::optional<std::vector<std::int64_t>> tokenIds_,
                                           std::optional<std::vector<std::int64_t>> ctcTokenIds_,
                                           std::optional<float> minSimilarity_)
    : text(std::move(text_)),
      weight(weight_),
      aliases(std::move(aliases_)),
      tokenIds(std::move(tokenIds_)),
      ctcTokenIds(std::move(ctcTokenIds_)),
      minSimilarity(clampedSimilarity(minSimilarity_)),
      textLowercased(StringUtils::lowercased(text)) {}

CustomVocabularyTerm CustomVocabularyTerm::decodeJson(const std::string& text) {
    return decoded(text, "vocabulary term", termFromJson);
}

std::string CustomVocabularyTerm::encodeJson() const { return termToJson(*this).dump(); }

CustomVocabularyConfig CustomVocabularyConfig::decodeJson(const std::string& text) {
    return decoded(withoutByteOrderMark(text), "vocabulary", configFromJson);
}

std::string CustomVocabularyConfig::encodeJson() const {
    json out = json::object();
    if (alpha) out["alpha"] = *alpha;
    json list = json::array();
    for (const auto& term : terms) list.push_back(termToJson(term));
    out["terms"] = std::move(list);
    if (minCtcScore) out["minCtcScore"] = *minCtcScore;
    if (minSimilarity) out["minSimilarity"] = *minSimilarity;
    if (minCombinedConfidence) out["minCombinedConfidence"] = *minCombinedConfidence;
    if (minTermLength) out["minTermLength"] = *minTermLength;
    return out.dump();
}

CustomVocabularyContext::CustomVocabularyContext(std::vector<CustomVocabularyTerm> terms_, float alpha_,
                                                 float minCtcScore_, float minSimilarity_,
                                                 float minCombinedConfidence_, std::int64_t minTermLength_)
    : terms(std::move(terms_)),
      alpha(alpha_),
      minCtcScore(minCtcScore_),
      minSimilarity(minSimilarity_),
      minCombinedConfidence(minCombinedConfidence_),
      minTermLength(minTermLength_) {}

// --- Sanitizing ---------------------------------------------------------------------------------

CustomVocabularyContext::Sanitized CustomVocabularyContext::sanitizeVocabularyTerm(const std::string& input) {
    Sanitized result{input, {}};
    std::string& text = result.sanitized;

    bool hasControl = false;
    for (UChar32 c : scalars(text)) {
        const int8_t type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) hasControl = true;
    }
    if (hasControl) {
        result.warnings.push_back("contains control characters");
        std::string rebuilt;
        for (const auto& cluster : StringUtils::graphemes(text)) {
            const auto cps = scalars(cluster);
            const UChar32 first = cps.empty() ? 0 : cps.front();
            if (first == 0x20 || (!isLineBreak(first) && !u_isUWhiteSpace(first))) rebuilt += cluster;
        }
        text = std::move(rebuilt);
    }

    // Diacritic folding: the canonical decomposition without its combining marks.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_SUCCESS(status)) {
        const icu::UnicodeString decomposed = nfd->normalize(icu::UnicodeString::fromUTF8(text), status);
        bool hasDiacritic = false;
        for (int32_t i = 0; U_SUCCESS(status) && i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
            const UChar32 c = decomposed.char32At(i);
            if (u_charType(c) == U_NON_SPACING_MARK && u_hasBinaryProperty(c, UCHAR_DIACRITIC)) hasDiacritic = true;
        }
        if (hasDiacritic) result.warnings.push_back("contains diacritics - consider adding ASCII alias");
    }

    const auto cps = scalars(text);
    bool digit = false, unusual = false;
    for (UChar32 c : cps) {
        if (u_charType(c) == U_DECIMAL_DIGIT_NUMBER) digit = true;
        const uint32_t mask = U_GET_GC_MASK(c);
        const bool allowed = (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ZS_MASK)) != 0 || c == '\t' || c == '-' || c == '\'';
        if (!allowed) unusual = true;
    }
    if (digit) result.warnings.push_back("contains numbers");
    if (unusual) result.warnings.push_back("contains unusual characters");
    return result;
}

// --- Loaders ------------------------------------------------------------------------------------

CustomVocabularyContext CustomVocabularyContext::load(const fs::path& url) {
    const std::string bytes = tavro::readInputFile(url, tavro::input_kind::vocabulary);
    const CustomVocabularyConfig config = decoded(withoutByteOrderMark(bytes), url.filename().string(), configFromJson);
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& term : config.terms) {
        const Sanitized text = sanitizeVocabularyTerm(term.text);
        if (!text.warnings.empty())
            customVocabularyLogger().warning("Term '" + term.text + "': " + joined(text.warnings, ", "));
        if (text.sanitized.empty()) {
            customVocabularyLogger().warning("Term '" + term.text + "' is empty after sanitization, skipping");
            continue;
        }
        std::optional<std::vector<std::string>> aliases;
        if (term.aliases) {
            std::vector<std::string> kept;
            for (const auto& alias : *term.aliases) {
                std::string sanitized = sanitizeVocabularyTerm(alias).sanitized;
                if (!sanitized.empty()) kept.push_back(std::move(sanitized));
            }
            if (!kept.empty()) aliases = std::move(kept);
        }
        terms.emplace_back(text.sanitized, term.weight, std::move(aliases), term.tokenIds, term.ctcTokenIds,
                           term.minSimilarity);
    }
    using C = ContextBiasingConstants;
    return {std::move(terms),
            config.alpha.value_or(C::defaultAlpha),
            config.minCtcScore.value_or(C::defaultMinVocabCtcScore),
            config.minSimilarity.value_or(C::defaultMinSimilarity),
            config.minCombinedConfidence.value_or(C::defaultMinCombinedConfidence),
            config.minTermLength.value_or(3)};
}

CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const fs::path& url) {
    const std::string bytes = tavro::readInputFile(url, tavro::input_kind::vocabulary);
    const std::string_view body = withoutByteOrderMark(bytes);
    {
        const auto* s = reinterpret_cast<const uint8_t*>(body.data());
        const int32_t length = static_cast<int32_t>(body.size());
        for (int32_t i = 0; i < length;) {
            UChar32 c = 0;
            U8_NEXT(s, i, length, c);
            if (c < 0) throw VocabularyDecodingError("The vocabulary file is not valid UTF-8: " + url.string());
        }
    }
    const auto cps = scalars(std::string(body));
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= cps.size(); ++i) {
        if (i < cps.size() && !isLineBreak(cps[i])) continue;
        if (i > start) lines.push_back(fromScalars(cps, start, i));
        // CR LF is one break.
        if (i < cps.size() && cps[i] == 0x0D && i + 1 < cps.size() && cps[i + 1] == 0x0A) ++i;
        start = i + 1;
    }

    std::vector<CustomVocabularyTerm> terms;
    for (const auto& raw : lines) {
        const std::string line(tavro::trimmedWhiteSpace(raw));
        if (line.empty() || line.front() == '#') continue;
        std::string termPart = line;
        std::vector<std::string> aliasParts;
        if (const auto colon = line.find(':'); colon != std::string::npos) {
            termPart = std::string(tavro::trimmedWhiteSpace(line.substr(0, colon)));
            const std::string rest = line.substr(colon + 1);
            std::size_t pieceStart = 0;
            while (true) {
                const auto comma = rest.find(',', pieceStart);
                std::string piece(tavro::trimmedWhiteSpace(rest.substr(pieceStart, comma == std::string::npos ? std::string::npos
                                                                                                      : comma - pieceStart)));
                if (!piece.empty()) aliasParts.push_back(std::move(piece));
                if (comma == std::string::npos) break;
                pieceStart = comma + 1;
            }
        }
        const std::string text = sanitizeVocabularyTerm(termPart).sanitized;
        if (text.empty()) continue;
        std::vector<std::string> aliases;
        for (const auto& alias : aliasParts) {
            std::string sanitized = sanitizeVocabularyTerm(alias).sanitized;
            if (!sanitized.empty()) aliases.push_back(std::move(sanitized));
        }
        terms.emplace_back(text, 10.0f,
                           aliases.empty() ? std::nullopt : std::optional<std::vector<std::string>>(std::move(aliases)),
                           std::nullopt, std::nullopt, std::nullopt);
    }
    using C = ContextBiasingConstants;
    return {std::move(terms), C::defaultAlpha, C::defaultMinVocabCtcScore, C::defaultMinSimilarity,
            C::defaultMinCombinedConfidence, 3};
}

CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const fs::path& url) {
    const std::string bytes = tavro::readInputFile(url, tavro::input_kind::vocabulary);
    const std::string_view body = withoutByteOrderMark(bytes);
    for (char c : body) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '{') return load(url);
        break;
    }
    return loadFromSimpleFormat(url);
}

}  // namespace vocalith
