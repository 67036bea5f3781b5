// The byte-level BPE tokenizers of the recognisers and the synthesis engines, one per first byte:
// the CTC tokenizer.json, Chatterbox's tokenizer.json, NeuTTS's tokenizer.json, and Chatterbox
// Nano's vocab.json, merges.txt and added_tokens.json. The input's parts (cut at 0x1E) are the
// files, then a text that whatever loaded encodes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "tavro/FuzzScratch.hpp"
#include "tts/chatterbox/ChatterboxNanoTokenizer.hpp"
#include "tts/chatterbox/ChatterboxTokenizer.hpp"
#include "tts/neutts/NeuTtsBpeTokenizer.hpp"
#include "vocabulary/BpeTokenizer.hpp"

namespace {

// The readers are linear in their input (about 10 us a byte under the sanitizers): past 32 KiB an
// input finds nothing a shorter one does not and would pass the second a unit may take, so it is
// cut there (the deep and long-word seeds stay deep and long).
constexpr std::size_t kMaxInput = 32 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    size = std::min(size, kMaxInput);
    const auto parts = tavro::fuzz::splitParts(data + 1, size - 1, 4);
    using tavro::fuzz::writeScratchFile;
    try {
        switch (data[0] % 4) {
            case 0: {
                const std::string path = writeScratchFile("tokenizer.json", parts[0]);
                if (path.empty()) return 0;
                const auto tokenizer = vocalith::BpeTokenizer::load(std::filesystem::path(path).parent_path());
                (void)tokenizer->encode(std::string(parts[1]), false, true);
                break;
            }
            case 1: {
                const vocalith::ChatterboxTokenizer tokenizer(writeScratchFile("tokenizer.json", parts[0]));
                (void)tokenizer.encode(std::string(parts[1]), "en");
                break;
            }
            case 2: {
                const vocalith::NeuTtsBpeTokenizer tokenizer(writeScratchFile("tokenizer.json", parts[0]));
                (void)tokenizer.encode(std::string(parts[1]));
                break;
            }
            default: {
                const vocalith::ChatterboxNanoTokenizer tokenizer(writeScratchFile("vocab.json", parts[0]),
                                                                  writeScratchFile("merges.txt", parts[1]),
                                                                  writeScratchFile("added_tokens.json", parts[2]));
                (void)tokenizer.encode(std::string(parts[3]));
                break;
            }
        }
    } catch (const std::runtime_error&) {
        // The tokenizers' own errors, the platform's file errors and std::filesystem errors.
    } catch (const nlohmann::json::parse_error&) {
    } catch (const nlohmann::json::out_of_range& e) {
        if (e.id != 406) throw;  // a number too large to parse: the parser's error as well
    }
    return 0;
}
