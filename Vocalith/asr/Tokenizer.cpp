#include "asr/Tokenizer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "asr/TokenText.hpp"
#include "tavro/JsonFields.hpp"

namespace vocalith {

std::optional<std::int64_t> Tokenizer::parseTokenId(std::string_view key) {
    std::string_view digits = key;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // from_chars takes "-" but not "+"; parse the digits and apply the sign ourselves.
    std::string_view body = key.front() == '+' ? key.substr(1) : key;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
    return value;
}

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
    const std::string name = vocabPath.filename().string();
    try {
        const auto doc = tavro::JsonDocument::read(vocabPath, tavro::input_kind::vocabulary);
        if (!doc.root().is_object()) {
            throw TokenizerError(TokenizerError::Kind::unexpectedFormat, name + ": the vocabulary is not a JSON object");
        }
        for (const auto& [key, value] : doc.root().items()) vocab_.emplace(key, tavro::jsonString(value, name, key));
    } catch (const tavro::JsonFileError& e) {
        using Reason = tavro::JsonFileError::Reason;
        const auto kind = e.reason() == Reason::unreadable ? TokenizerError::Kind::fileUnreadable
                          : e.reason() == Reason::field    ? TokenizerError::Kind::unexpectedFormat
                                                           : TokenizerError::Kind::invalidJSON;
        throw TokenizerError(kind, e.what());
    }
    for (const auto& [key, value] : vocab_) {
        auto id = parseTokenId(key);
        if (!id || *id < INT32_MIN || *id > INT32_MAX) continue;
        idToToken_[static_cast<int>(*id)] = value;
    }
}

std::optional<std::string> vocabularyCoverageProblem(const Vocabulary& vocabulary, int count) {
    int lo = INT32_MAX;
    int hi = INT32_MIN;
    for (const auto& [id, piece] : vocabulary) {
        lo = std::min(lo, id);
        hi = std::max(hi, id);
    }
    // Distinct ids, as many as the model scores, from 0 to count - 1: exactly [0, count).
    if (static_cast<std::int64_t>(vocabulary.size()) == count && (count == 0 || (lo == 0 && hi == count - 1)))
        return std::nullopt;
    std::string why = "holds " + std::to_string(vocabulary.size()) + " pieces";
    if (!vocabulary.empty()) why += " with ids " + std::to_string(lo) + " to " + std::to_string(hi);
    return why + ", but the model scores ids 0 to " + std::to_string(count - 1);
}

std::optional<std::string> Tokenizer::coverageProblem(int count) const {
    return vocabularyCoverageProblem(idToToken_, count);
}

std::string Tokenizer::decode(const std::vector<int>& ids) const {
    TokenText text;
    text.append(idToToken_, ids);
    return text.text();
}

std::optional<std::string> Tokenizer::piece(int id) const {
    auto it = idToToken_.find(id);
    if (it == idToToken_.end()) return std::nullopt;
    return it->second;
}

}  // namespace vocalith
