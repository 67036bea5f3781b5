// SSML from the caller's text: the processor takes any text and gives its phonetic overrides in word
// order; the tag parser, which the processor hands valid UTF-8 only, gives ranges inside the text,
// last tag first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "models/TextUtils.hpp"
#include "tts/textfront/SSMLProcessor.hpp"
#include "tts/textfront/SSMLTagParser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t previousBegin = text.size();
    if (vocalith::text::isValidUTF8(text))
        for (const auto& tag : vocalith::SSMLTagParser::parse(text)) {
            if (tag.range.begin > previousBegin || tag.range.begin >= tag.range.end || tag.range.end > text.size())
                std::abort();
            previousBegin = tag.range.begin;
        }
    const auto result = vocalith::SSMLProcessor::process(text);
    int previousWord = 0;
    for (const auto& o : result.phoneticOverrides) {
        if (o.wordIndex < previousWord) std::abort();
        previousWord = o.wordIndex;
    }
    return 0;
}
