// A PocketTTS language pack's files, one reader per first byte: a built-in voice (a safetensors
// snapshot of the key/value caches) and the constants (bos_emb.bin, text_embed_table.bin, the
// SentencePiece tokenizer.model encoding a text, bos_before_voice.bin). The raw float files alone
// have a harness of their own. The input's parts (cut at 0x1E) are the files, then a text. Each
// gives a value or its reader's error.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tavro/FuzzScratch.hpp"
#include "tts/pockettts/PocketTTSError.hpp"
#include "tts/pockettts/PocketTtsConstantsLoader.hpp"
#include "tts/pockettts/SentencePieceProto.hpp"

namespace {

namespace fs = std::filesystem;

// The pack root of this process's scratch folder, with its "constants_bin" folder made.
fs::path packRoot() {
    static const fs::path root = [] {
        const fs::path probe = tavro::fuzz::writeScratchFile("probe", nullptr, 0);
        const fs::path made = probe.parent_path() / "pack";
        std::error_code ec;
        fs::create_directories(made / "constants_bin", ec);
        return made;
    }();
    return root;
}

bool put(const char* name, std::string_view bytes) {
    const std::string relative = std::string("pack/constants_bin/") + name;
    return !tavro::fuzz::writeScratchFile(relative.c_str(), bytes).empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    using namespace vocalith;
    const fs::path root = packRoot();
    const auto parts = tavro::fuzz::splitParts(data + 1, size - 1, 5);
    try {
        switch (data[0] % 2) {
            case 0:
                if (!put("alba.safetensors", parts[0])) return 0;
                (void)PocketTtsConstantsLoader::loadVoice("alba", root);
                break;
            default: {
                if (!put("bos_emb.bin", parts[0]) || !put("text_embed_table.bin", parts[1]) ||
                    !put("tokenizer.model", parts[2]))
                    return 0;
                std::error_code ec;
                fs::remove(root / "constants_bin" / "bos_before_voice.bin", ec);
                if (!parts[3].empty() && !put("bos_before_voice.bin", parts[3])) return 0;
                const auto bundle = PocketTtsConstantsLoader::load(root);
                (void)bundle.tokenizer.encode(std::string(parts[4]));
                break;
            }
        }
    } catch (const PocketTtsConstantsLoader::LoadError&) {
    } catch (const PocketTTSError&) {
    } catch (const fs::filesystem_error&) {
    }
    return 0;
}
