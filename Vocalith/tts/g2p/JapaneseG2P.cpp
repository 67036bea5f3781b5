#include "tts/g2p/JapaneseG2P.hpp"

#include <system_error>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "runtime/FileContents.hpp"
#include "runtime/StringUtils.hpp"
#include "tavro/Trim.hpp"
#include "tts/g2p/JapaneseCutlet.hpp"
#include "tts/kokoro/KokoroAneError.hpp"

namespace vocalith {
namespace {

bool isLineBreak(UChar32 c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string readWordList(const std::filesystem::path& path) {
    std::string text = readFileContents(path);
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        if (c < 0)
            throw std::filesystem::filesystem_error("The file is not valid UTF-8 text", path,
                                                    std::make_error_code(std::errc::illegal_byte_sequence));
    }
    return text;
}

}  // namespace

std::unordered_set<std::string> JapaneseG2P::parseWordList(const std::string& text) {
    std::unordered_set<std::string> words;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    icu::UnicodeString line;
    const auto finish = [&] {
        if (!line.isEmpty()) {
            std::string utf8;
            line.toUTF8String(utf8);
            words.emplace(tavro::trimmedHorizontalSpace(utf8));
        }
        line.remove();
    };
    for (std::int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        if (!isLineBreak(c)) {
            line.append(c);
            continue;
        }
        finish();
        if (c == 0x0D && i < u.length() && u.charAt(i) == 0x0A) ++i;
    }
    finish();
    return words;
}

JapaneseG2P::JapaneseG2P(const std::filesystem::path& directory)
    : tokenizer_(std::make_shared<const JapaneseMecabDictionary>(directory)),
      dictionaryWords_(parseWordList(readWordList(directory / "ja_words.txt"))),
      longestDictionaryWord_(JapaneseCutlet::longestWordBytes(dictionaryWords_)) {}

std::string JapaneseG2P::phonemize(const std::string& text) {
    std::lock_guard lock(mutex_);
    const std::string trimmed(tavro::trimmedWhiteSpace(text));
    if (trimmed.empty()) throw KokoroAneError::inputProcessingFailed("Japanese G2P received empty text.");
    std::string phonemes = JapaneseCutlet::phonemize(trimmed, tokenizer_, dictionaryWords_, longestDictionaryWord_);
    if (phonemes.empty())
        throw KokoroAneError::inputProcessingFailed("Japanese G2P produced no phonemes for '" + text + "'.");
    return phonemes;
}

}  // namespace vocalith
