// The raw float files of a PocketTTS language pack, one reader per first byte: the constants'
// embeddings (bos_emb.bin and text_embed_table.bin, read before the tokenizer, which is left out),
// the Mimi decoder's initial state (one file per state input, with shapes the input gives) and a
// cloned voice. The input's parts (cut at 0x1E) are the shapes, then the files. Each gives a value
// or its reader's error.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tavro/FuzzScratch.hpp"
#include "tts/pockettts/PocketTTSError.hpp"
#include "tts/pockettts/PocketTtsConstantsLoader.hpp"
#include "tts/pockettts/PocketTtsMimiDecoder.hpp"
#include "tts/pockettts/PocketTtsMimiKeys.hpp"
#include "tts/pockettts/PocketTtsVoiceCloner.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kStates = 4;

// The pack root of this process's scratch folder.
fs::path packRoot() {
    static const fs::path root = [] {
        const fs::path probe = tavro::fuzz::writeScratchFile("probe", nullptr, 0);
        const fs::path made = probe.parent_path() / "floats";
        std::error_code ec;
        fs::create_directories(made / "constants_bin" / "mimi_init_state", ec);
        return made;
    }();
    return root;
}

bool put(const std::string& relative, std::string_view bytes) {
    return !tavro::fuzz::writeScratchFile(("floats/constants_bin/" + relative).c_str(), bytes).empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    using namespace vocalith;
    const fs::path root = packRoot();
    const auto parts = tavro::fuzz::splitParts(data + 1, size - 1, kStates + 1);
    try {
        switch (data[0] % 3) {
            case 0: {
                if (!put("bos_emb.bin", parts[0]) || !put("text_embed_table.bin", parts[1])) return 0;
                std::error_code ec;
                fs::remove(root / "constants_bin" / "tokenizer.model", ec);
                (void)PocketTtsConstantsLoader::load(root);
                break;
            }
            case 1: {
                // Each state's shape is up to three dimensions of up to 15, from the first part's bytes.
                PocketTtsMimiKeys keys;
                const std::string_view shapes = parts[0];
                for (std::size_t i = 0; i < kStates; ++i) {
                    const std::string& name = PocketTtsMimiKeys::stateOrder()[i];
                    std::vector<std::int64_t> shape;
                    for (std::size_t d = 0; d < 3 && 3 * i + d < shapes.size(); ++d)
                        shape.push_back(static_cast<unsigned char>(shapes[3 * i + d]) % 16);
                    keys.stateShapes[name] = shape;
                    if (!put("mimi_init_state/" + name + ".bin", parts[1 + i])) return 0;
                }
                const auto state = PocketTtsSynthesizer::loadMimiInitialState(root, keys);
                for (const auto& [name, tensor] : state.tensors) (void)tensor->count();
                break;
            }
            default: {
                const std::string path = tavro::fuzz::writeScratchFile("voice.bin", parts[0]);
                if (!path.empty()) (void)PocketTtsVoiceCloner::loadVoice(path);
                break;
            }
        }
    } catch (const PocketTtsConstantsLoader::LoadError&) {
    } catch (const PocketTTSError&) {
    } catch (const fs::filesystem_error&) {
    }
    return 0;
}
