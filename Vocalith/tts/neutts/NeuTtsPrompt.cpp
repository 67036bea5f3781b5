#include "tts/neutts/NeuTtsPrompt.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "runtime/StringUtils.hpp"
#include "tts/neutts/NeuTtsBpeTokenizer.hpp"
#include "tts/neutts/NeuTtsConstants.hpp"
#include "tavro/JsonFields.hpp"

namespace vocalith::NeuTtsPrompt {

using nlohmann::json;

namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    text = StringUtils::replacingAll(text, from, to);
}

std::string upper(std::string text) {
    for (auto& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

void append(std::vector<std::int64_t>& ids, const std::vector<std::int64_t>& more) {
    ids.insert(ids.end(), more.begin(), more.end());
}

}  // namespace

SpeakerReference SpeakerReference::decode(const std::string& text) {
    const json root = tavro::parseJsonText(text, "speaker reference");
    if (!root.is_object()) throw DecodingError("speaker reference is not an object");
    const auto codes = root.find("codes");
    if (codes == root.end() || !codes->is_array()) throw DecodingError("speaker reference has no \"codes\" array");
    const auto transcript = root.find("text");
    if (transcript == root.end() || !transcript->is_string())
        throw DecodingError("speaker reference has no \"text\" string");
    SpeakerReference reference;
    reference.codes.reserve(codes->size());
    for (const auto& code : *codes) {
        // A code outside the codebook would land on an unrelated token of the prompt.
        if (!code.is_number_integer()) throw DecodingError("speaker reference code is not an integer");
        const bool inCodebook = code.is_number_unsigned()
                                    ? code.get<std::uint64_t>() < NeuTtsConstants::codebookSize
                                    : code.get<std::int64_t>() >= 0 && code.get<std::int64_t>() < NeuTtsConstants::codebookSize;
        if (!inCodebook)
            throw DecodingError("speaker reference code " + code.dump() + " outside 0..." +
                                std::to_string(NeuTtsConstants::codebookSize - 1));
        const std::int64_t value = code.get<std::int64_t>();
        reference.codes.push_back(value);
    }
    reference.text = transcript->get<std::string>();
    return reference;
}

std::string SpeakerReference::encode() const {
    json root = json::object();
    root["codes"] = codes;
    root["text"] = text;
    return root.dump();  // keys come out sorted, which is "codes" then "text"
}

std::string normalizedText(const std::string& text) {
    std::string out = text;
    replaceAll(out, "\u2018", "'");
    replaceAll(out, "\u2019", "'");
    replaceAll(out, "\u201C", "\"");
    replaceAll(out, "\u201D", "\"");
    return StringUtils::nfkc(out);
}

std::int64_t special(const NeuTtsBpeTokenizer& tokenizer, const std::string& token) {
    if (const auto id = tokenizer.specialTokenId(token)) return *id;
    throw PromptError::missingSpecialToken(token);
}

std::vector<std::int64_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, const std::string& text,
                                   const SpeakerReference& reference, const std::string& emotion) {
    const auto& emotions = NeuTtsConstants::emotions;
    if (std::find(emotions.begin(), emotions.end(), emotion) == emotions.end()) throw PromptError::unknownEmotion(emotion);
    const std::string ref = normalizedText(reference.text);
    const std::string txt = normalizedText(text);

    std::vector<std::int64_t> textIds;
    if (emotion == NeuTtsConstants::defaultEmotion) {
        textIds = tokenizer.encode(ref + " " + txt);
    } else {
        textIds = tokenizer.encode(ref);
        textIds.push_back(special(tokenizer, "<|" + upper(emotion) + "|>"));
        append(textIds, tokenizer.encode(txt));
    }
    const std::int64_t s0 = special(tokenizer, speechZero);

    std::vector<std::int64_t> ids;
    ids.reserve(textIds.size() + reference.codes.size() + 3);
    ids.push_back(special(tokenizer, textPromptStart));
    append(ids, textIds);
    ids.push_back(special(tokenizer, textPromptEnd));
    ids.push_back(special(tokenizer, speechGenerationStart));
    for (const auto code : reference.codes) ids.push_back(s0 + code);
    if (ids.size() > static_cast<std::size_t>(NeuTtsConstants::prefillLength))
        throw PromptError::promptTooLong(static_cast<long long>(ids.size()), NeuTtsConstants::prefillLength);
    return ids;
}

std::vector<std::int64_t> extractCodes(const NeuTtsBpeTokenizer& tokenizer, const std::vector<std::int64_t>& ids) {
    const std::int64_t s0 = special(tokenizer, speechZero);
    std::vector<std::int64_t> codes;
    codes.reserve(ids.size());
    for (const auto id : ids) {
        const std::int64_t d = id - s0;
        if (d >= 0 && d < NeuTtsConstants::codebookSize) codes.push_back(d);
    }
    return codes;
}

}  // namespace vocalith::NeuTtsPrompt
