#include "tts/textfront/SSMLProcessor.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "models/TextUtils.hpp"
#include "runtime/StringUtils.hpp"
#include "tavro/Trim.hpp"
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
// Fed the growing output, it reads each part once: only the last character is read again, since
// what follows may still join it.
class SsmlWordCounter {
public:
    int wordsIn(const std::string& text) {
        int count = count_;
        bool inWord = inWord_;
        std::size_t at = from_;
        for (const auto& character : StringUtils::graphemes(text.substr(from_))) {
            // The state before the last character is kept to read it again next time.
            count_ = count;
            inWord_ = inWord;
            from_ = at;
            if (isWordCharacter(character)) {
                inWord = true;
            } else if (inWord) {
                ++count;
                inWord = false;
            }
            at += character.size();
        }
        return count;
    }

private:
    std::size_t from_ = 0;
    int count_ = 0;
    bool inWord_ = false;
};

std::vector<std::string> phonemeTokens(const std::string& ph) {
    const std::string trimmed(tavro::trimmedHorizontalSpace(ph));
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
    SsmlWordCounter words;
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
            o.wordIndex = words.wordsIn(out);
            o.tokens = phonemeTokens(phoneme->phonemes);
            o.scalarTokens = textfront::unicodeScalars(phoneme->phonemes);
            o.raw = phoneme->phonemes;
            o.word = std::string(tavro::trimmedHorizontalSpace(phoneme->content));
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
