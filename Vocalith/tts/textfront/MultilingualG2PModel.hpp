#pragma once
// A byte-level encoder-decoder that reads one word of nine languages: the word's UTF-8 bytes
// behind a language tag in, phoneme characters out, decoded greedily on the CPU. One shared
// instance per process; it loads its two bundles from the "kokoro" folder of the synthesis
// models on first use and never downloads.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/AppLogger.hpp"
#include "tts/textfront/MultilingualG2PError.hpp"
#include "tts/textfront/MultilingualG2PLanguage.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

class MultilingualG2PModel {
public:
    static constexpr std::int32_t padTokenId = 0;
    static constexpr std::int32_t eosTokenId = 1;
    static constexpr std::int32_t byteOffset = 3;
    static constexpr std::int64_t maxDecodeSteps = 128;

    static MultilingualG2PModel& shared();

    // One string per phoneme character, or none when the word decodes to nothing or to bytes
    // that are not UTF-8 (and, with CI set, when the bundles cannot be loaded). Throws
    // MultilingualG2PError, cache-folder and model errors.
    std::optional<std::vector<std::string>> phonemize(const std::string& word, MultilingualG2PLanguage language);
    void ensureModelsAvailable();

    // The encoder ids of a word: byte b of tag + word is b + 3; no end token.
    static std::vector<std::int32_t> inputIds(const std::string& word, MultilingualG2PLanguage language);

    ~MultilingualG2PModel();
    MultilingualG2PModel(const MultilingualG2PModel&) = delete;
    MultilingualG2PModel& operator=(const MultilingualG2PModel&) = delete;

private:
    friend struct MultilingualG2PModelTestAccess;
    MultilingualG2PModel();

    void loadIfNeeded();

    std::mutex mutex_;
    AppLogger logger_;
    std::shared_ptr<platform::coreml::MLModel> encoder_;
    std::shared_ptr<platform::coreml::MLModel> decoder_;
    // The last load found models of another export: not "unavailable", so never passed over.
    bool anotherExport_ = false;
};

}  // namespace vocalith
