// The vocabulary and tokenizer files of the recognizers and of Kokoro's G2P, one reader per first
// byte: the TDT vocabulary, the streaming Parakeet vocab.json, the CTC vocab.json, Cohere's
// vocab.json, the Nemotron multilingual tokenizer (with its metadata.json for the blank check),
// the G2P model's g2p_vocab.json, a Kokoro lexicon phonemizing a text, and an ARPA language model.
// The input's parts (cut at 0x1E) are the files, then a text. Each gives a value or its reader's
// error; a parse error of the JSON library counts as one where the reader lets it through.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "asr/AsrModels.hpp"
#include "nemotron/NemotronMultilingualTokenizer.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "recognizers/CoherePipeline.hpp"
#include "streaming/ParakeetLanguageModels.hpp"
#include "tavro/FuzzScratch.hpp"
#include "tts/kokoro/KokoroAneEnglishPhonemizer.hpp"
#include "tts/kokoro/KokoroAneLexicon.hpp"
#include "tts/textfront/G2PModel.hpp"
#include "vocabulary/ARPALanguageModel.hpp"
#include "vocabulary/CtcModels.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<int> someIds(std::string_view text) {
    std::vector<int> ids;
    for (std::size_t i = 0; i + 1 < text.size() && ids.size() < 64; i += 2)
        ids.push_back(static_cast<int>(static_cast<std::uint8_t>(text[i]) | (static_cast<std::uint8_t>(text[i + 1]) << 8)) - 4);
    return ids;
}

void readFiles(std::uint8_t which, const std::vector<std::string_view>& parts) {
    using namespace vocalith;
    using tavro::fuzz::writeScratchFile;
    const auto folderOf = [](const std::string& path) { return fs::path(path).parent_path(); };
    switch (which % 8) {
        case 0: {
            const std::string path = writeScratchFile("parakeet_vocab.json", parts[0]);
            if (path.empty()) return;
            (void)AsrModels::parseVocabulary(path);
            break;
        }
        case 1: {
            const std::string path = writeScratchFile("vocab.json", parts[0]);
            if (path.empty()) return;
            ParakeetLanguageModelDescription d;
            d.vocabularyFileName = "vocab.json";
            d.blankTokenId = 1024;
            (void)parakeet_language_models::loadVocabulary(d, folderOf(path));
            break;
        }
        case 2: {
            const std::string path = writeScratchFile("vocab.json", parts[0]);
            if (!path.empty()) (void)CtcModels::loadVocabulary(folderOf(path));
            break;
        }
        case 3: {
            const std::string path = writeScratchFile("vocab.json", parts[0]);
            if (path.empty()) return;
            const auto vocabulary = CoherePipeline::loadVocabularyFile(folderOf(path));
            (void)CoherePipeline::convertTokensToText(someIds(parts[1]), vocabulary);
            break;
        }
        case 4: {
            const std::string tokenizer = writeScratchFile("tokenizer.json", parts[0]);
            const std::string metadata = writeScratchFile("metadata.json", parts[1]);
            if (tokenizer.empty() || metadata.empty()) return;
            (void)StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(tokenizer, metadata);
            const NemotronMultilingualTokenizer t(tokenizer, {3, 4, 5});
            (void)t.decode(someIds(parts[2]));
            for (const char* language : {"en", "de", "zh-CN", ""}) (void)t.langTagTokenId(language);
            break;
        }
        case 5: {
            const std::string path = writeScratchFile("g2p_vocab.json", parts[0]);
            if (path.empty()) return;
            // The vocabulary is read first; without encoder and decoder the load then fails.
            G2PModel::shared().ensureModelsAvailable(folderOf(path));
            break;
        }
        case 6: {
            const auto lexicon = KokoroAneLexicon::contentsOf(writeScratchFile("us_gold.json", parts[0]));
            KokoroAneEnglishPhonemizer phonemizer;
            for (const auto& [word, phonemes] : lexicon.lower) phonemizer.wordToPhonemes[word] = {phonemes};
            for (const auto& [word, phonemes] : lexicon.caseSensitive) phonemizer.caseSensitiveWordToPhonemes[word] = {phonemes};
            phonemizer.allowedPunctuation = {".", ",", "!", "?"};
            (void)phonemizer.phonemize(std::string(parts[1]), nullptr);
            break;
        }
        default: {
            const std::string path = writeScratchFile("lm.arpa", parts[0]);
            if (path.empty()) return;
            const auto lm = ARPALanguageModel::load(path);
            (void)lm.score(std::string(parts[1]), std::nullopt);
            (void)lm.score(std::string(parts[1]), std::string(parts[2]));
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    try {
        readFiles(data[0], tavro::fuzz::splitParts(data + 1, size - 1, 3));
    } catch (const std::runtime_error&) {
        // The readers' own errors, the platform's file errors and std::filesystem errors.
    } catch (const nlohmann::json::parse_error&) {
    } catch (const nlohmann::json::out_of_range& e) {
        if (e.id != 406) throw;  // a number too large to parse: the parser's error as well
    }
    return 0;
}
