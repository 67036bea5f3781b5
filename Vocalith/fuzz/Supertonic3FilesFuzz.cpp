// "tts.json" and the voice-style files come from the model hub, and the text from any caller:
// any bytes must decode or fail with an error, never crash. The first byte picks the reader.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tts/supertonic3/Supertonic3Config.hpp"
#include "tts/supertonic3/Supertonic3TextChunker.hpp"
#include "tts/supertonic3/Supertonic3UnicodeProcessor.hpp"
#include "tts/supertonic3/Supertonic3VoiceStyle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 3) {
            case 0: {
                const auto config = vocalith::Supertonic3Config::decode(text);
                // A decoded configuration is always usable by the sampler.
                if (config.validate() || config.samplesPerFrame() < 1 || config.latentChannels() < 1) std::abort();
                break;
            }
            case 1: (void)vocalith::Supertonic3VoiceStyleData::decode(text); break;
            default: {
                vocalith::Supertonic3UnicodeProcessor processor;
                processor.indexer.assign(300, 1);
                for (const auto& chunk : vocalith::Supertonic3TextChunker::chunk(text, 1 + data[0] % 80)) {
                    if (chunk.empty()) std::abort();
                    const auto e = processor.encode({chunk}, {"en"});
                    if (e.ids.size() != 1 || e.ids[0].size() != 128) std::abort();
                }
            }
        }
    } catch (const std::exception&) {
    }
    return 0;
}
