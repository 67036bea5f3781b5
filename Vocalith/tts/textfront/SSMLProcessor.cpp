#include "tts/textfront/SSMLProcessor.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "models/TextUtils.hpp"
#include "runtime/StringUtils.hpp"
#include "tts/textfront/SSMLTagParser.hpp"
#include "tts/textfront/SayAsInterpreter.hpp"
#include "tts/textfront/TextFrontText.hpp"

namespace vocalith {

namespace {
bool isPhoneticApostrophe(const std::string& character) {
    return character == "'" || character == "\u02BC" || character == "\u201B" || character == "\u2035" ||
           character == "\u2032";
}

bool isWordCharacter(const std::string& character) {
    return textfront::isLetterCharacter(character) || textfront::isNumberCharacter(character) ||
           isPhoneticApostrophe(character) || textfront::isEmojiCharacter(character);
}

// Runs of word characters closed by another character; a run still open at the end is not counted.
int wordsBefore(const std::string& text) {
    int count = 0;
    bool inWord = false;
    for (const auto& character : StringUtils::graphemes(text)) {
        if (isWordCharacter(character)) {
            inWord = true;
        } else if (inWord) {
            ++count;
            inWord = false;
        }
    }
    return count;
}

std::vector<std::string> phonemeTokens(const std::string& ph) {
    const std::string trimmed = textfront::trimmingHorizontalWhitespace(ph);
    if (trimmed.find(' ') == std::string::npos) return {trimmed};
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        const std::size_t end = std::min(trimmed.find(' ', start), trimmed.size());
        if (end > start) tokens.push_back(trimmed.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}
}  // namespace

SSMLProcessingResult SSMLProcessor::process(const std::string& input) {
    if (input.find('<') == std::string::npos) return {input, {}};
    // The parser's ranges refer to valid UTF-8.
    const std::string text =
        text::isValidUTF8(input)
            ? input
            : text::decodeUTF8Lossy(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));

    std::vector<SSMLParsedTag> tags = SSMLTagParser::parse(text);
    std::reverse(tags.begin(), tags.end());

    // Built front to back so that each phoneme element's word index counts the words of the plain
    // text before it: earlier elements as their replacements, never their markup.
    std::string out;
    std::vector<TtsPhoneticOverride> overrides;
    std::size_t position = 0;
    for (const auto& tag : tags) {
        if (tag.range.begin < position) continue;  // overlapping matches cannot arise; keep the first
        out.append(text, position, tag.range.begin - position);
        position = tag.range.end;
        if (const auto* sub = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
            out += sub->alias;
        } else if (const auto* sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type)) {
            out += SayAsInterpreter::interpret(sayAs->content, sayAs->interpretAs, sayAs->format);
        } else if (const auto* phoneme = std::get_if<SSMLParsedTag::Phoneme>(&tag.type)) {
            TtsPhoneticOverride o;
            o.wordIndex = wordsBefore(out);
            o.tokens = phonemeTokens(phoneme->phonemes);
            o.scalarTokens = textfront::unicodeScalars(phoneme->phonemes);
            o.raw = phoneme->phonemes;
            o.word = textfront::trimmingHorizontalWhitespace(phoneme->content);
            overrides.push_back(std::move(o));
            out += phoneme->content;
        }
    }
    out.append(text, position, std::string::npos);

    // Equal indexes keep the order latest element first.
    std::reverse(overrides.begin(), overrides.end());
    std::stable_sort(overrides.begin(), overrides.end(),
                     [](const TtsPhoneticOverride& a, const TtsPhoneticOverride& b) { return a.wordIndex < b.wordIndex; });
    return {std::move(out), std::move(overrides)};
}

}  // namespace vocalith
