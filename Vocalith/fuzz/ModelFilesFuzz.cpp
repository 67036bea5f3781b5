// The metadata and vocabulary files of the model folders, one reader per first byte: the Nemotron
// metadata.json of both families (validated when read), the LS-EEND config, the recognizers'
// vocab.json, the Mandarin BERT vocab.txt, Kokoro's vocab.json, lexicon and voice pack, the NeuTTS
// speaker reference and the user's custom vocabulary files (JSON and one term a line). Each gives a
// value or its read error; a parse error of the JSON library counts as one where the reader
// documents it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diarization/lseend/LSEENDMetadata.hpp"
#include "nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "nemotron/NemotronStreamingConfig.hpp"
#include "recognizers/RecognizerModelLoading.hpp"
#include "tavro/FuzzScratch.hpp"
#include "tts/g2p/MandarinBertTokenizer.hpp"
#include "tts/kokoro/KokoroAneLexicon.hpp"
#include "tts/kokoro/KokoroAneVocab.hpp"
#include "tts/kokoro/KokoroAneVoicePack.hpp"
#include "tts/neutts/NeuTtsPrompt.hpp"
#include "vocabulary/CustomVocabulary.hpp"

namespace {

void readModelFile(std::uint8_t which, const std::string& body) {
    using namespace vocalith;
    const auto write = [&](const char* name) { return tavro::fuzz::writeScratchFile(name, body); };
    switch (which % 11) {
        case 0: (void)NemotronStreamingConfig(write("metadata.json")).validate(); break;
        case 1: {
            const NemotronMultilingualStreamingConfig config(write("metadata.json"));
            (void)config.validate();
            for (const char* language : {"en", "en_US", "pt-BR-x", ""}) (void)config.promptId(std::string(language));
            break;
        }
        case 2: {
            try {
                (void)LSEENDMetadata::fromJSON(body);
            } catch (const nlohmann::json::exception&) {
            }
            break;
        }
        case 3: {
            const std::string path = write("vocab.json");
            if (!path.empty()) (void)recognizers::loadRecognizerVocabulary(std::filesystem::path(path).parent_path());
            break;
        }
        case 4: {
            const auto tokenizer = MandarinBertTokenizer::load(write("vocab.txt"));
            (void)tokenizer.encode({"\xe4\xbd\xa0", "a", "[UNK]", ""}, 3);
            break;
        }
        case 5: {
            const auto vocab = KokoroAneVocab::load(write("vocab.json"));
            (void)vocab.encode("h\xc9\x99l\xcb\x88o\xca\x8a w");
            break;
        }
        case 6: (void)KokoroAneLexicon::contentsOf(write("us_gold.json")).contains("hello"); break;
        case 7:
            (void)KokoroAneVoicePack::loadFromJSON(
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
            break;
        case 8: (void)NeuTtsPrompt::SpeakerReference::decode(body).encode(); break;
        case 9: (void)CustomVocabularyContext::load(write("vocabulary.json")); break;
        default: (void)CustomVocabularyContext::loadFromSimpleFormat(write("vocabulary.txt")); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    try {
        readModelFile(data[0], std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    } catch (const std::runtime_error&) {
    } catch (const nlohmann::json::parse_error&) {
    } catch (const nlohmann::json::out_of_range& e) {
        if (e.id != 406) throw;  // a number too large to parse: the parser's error as well
    }
    return 0;
}
