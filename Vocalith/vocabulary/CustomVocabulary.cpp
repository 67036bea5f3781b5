#include "vocabulary/CustomVocabulary.hpp"

#include <unicode/ustring.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace vocalith {

namespace {

std::optional<float> clampSimilarity(std::optional<float> value) {
    if (!value) return value;
    if (std::isnan(*value) || *value < 0.0f) return 0.0f;
    if (*value > 1.0f) return 1.0f;
    return value;
}

}  // namespace

std::string CustomVocabularyTerm::lowercased(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::vector<UChar> utf16(text.size() + 1);
    int32_t len16 = 0;
    u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &len16, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return text;
    // The root locale: the default mapping, not a language's special rules.
    std::vector<UChar> lower(static_cast<std::size_t>(len16) * 3 + 1);
    status = U_ZERO_ERROR;
    const int32_t lowLen =
        u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(), len16, "", &status);
    if (U_FAILURE(status)) return text;
    std::string out(static_cast<std::size_t>(lowLen) * 3 + 1, '\0');
    int32_t len8 = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len8, lower.data(), lowLen, &status);
    if (U_FAILURE(status)) return text;
    out.resize(static_cast<std::size_t>(len8));
    return out;
}

CustomVocabularyTerm::CustomVocabularyTerm(std::string text_, std::optional<float> weight_,
                                           std::optional<std::vector<std::string>> aliases_,
                                           std::optional<std::vector<int>> tokenIds_,
                                           std::optional<std::vector<int>> ctcTokenIds_,
                                           std::optional<float> minSimilarity_)
    : text(std::move(text_)),
      weight(weight_),
      aliases(std::move(aliases_)),
      tokenIds(std::move(tokenIds_)),
      ctcTokenIds(std::move(ctcTokenIds_)),
      minSimilarity(clampSimilarity(minSimilarity_)),
      textLowercased(lowercased(text)) {}

std::string CustomVocabularyTerm::toJSON() const {
    nlohmann::json j = nlohmann::json::object();
    j["text"] = text;
    if (weight) j["weight"] = *weight;
    if (aliases) j["aliases"] = *aliases;
    if (tokenIds) j["tokenIds"] = *tokenIds;
    if (ctcTokenIds) j["ctcTokenIds"] = *ctcTokenIds;
    if (minSimilarity) j["minSimilarity"] = *minSimilarity;
    return j.dump();
}

CustomVocabularyTerm CustomVocabularyTerm::fromJSON(const std::string& json) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& e) {
        throw std::invalid_argument(std::string("vocabulary term is not JSON: ") + e.what());
    }
    if (!j.is_object()) throw std::invalid_argument("vocabulary term is not an object");
    auto present = [&](const char* key) { return j.contains(key) && !j[key].is_null(); };
    auto number = [&](const char* key) -> std::optional<float> {
        if (!present(key)) return std::nullopt;
        if (!j[key].is_number()) throw std::invalid_argument(std::string("vocabulary term: ") + key + " is not a number");
        return j[key].get<float>();
    };
    auto integers = [&](const char* key) -> std::optional<std::vector<int>> {
        if (!present(key)) return std::nullopt;
        if (!j[key].is_array()) throw std::invalid_argument(std::string("vocabulary term: ") + key + " is not an array");
        std::vector<int> out;
        for (const auto& v : j[key]) {
            if (!v.is_number_integer()) throw std::invalid_argument(std::string("vocabulary term: ") + key + " holds a non-integer");
            out.push_back(v.get<int>());
        }
        return out;
    };
    if (!present("text") || !j["text"].is_string()) throw std::invalid_argument("vocabulary term without text");
    std::optional<std::vector<std::string>> aliases;
    if (present("aliases")) {
        if (!j["aliases"].is_array()) throw std::invalid_argument("vocabulary term: aliases is not an array");
        aliases.emplace();
        for (const auto& v : j["aliases"]) {
            if (!v.is_string()) throw std::invalid_argument("vocabulary term: aliases holds a non-string");
            aliases->push_back(v.get<std::string>());
        }
    }
    return CustomVocabularyTerm(j["text"].get<std::string>(), number("weight"), std::move(aliases), integers("tokenIds"),
                                integers("ctcTokenIds"), number("minSimilarity"));
}

}  // namespace vocalith
