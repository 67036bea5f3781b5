#pragma once
// The loaded bundle of the multilingual Chatterbox engine: the four models, the tokenizer, the
// embedding tables and the default voice. `load` finds the bundle in the synthesis model cache,
// downloads what is missing and repairs a broken auxiliary file once.
#include <filesystem>
#include <memory>
#include <optional>

#include "models/DownloadProgress.hpp"
#include "tts/chatterbox/ChatterboxTables.hpp"
#include "tts/chatterbox/ChatterboxTokenizer.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

struct ChatterboxModels {
    std::shared_ptr<platform::coreml::MLModel> prefill;
    std::shared_ptr<platform::coreml::MLModel> decode;
    std::shared_ptr<platform::coreml::MLModel> flow;
    std::shared_ptr<platform::coreml::MLModel> vocoder;
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    // Shared, read-only: every synthesizer reads the same tables.
    std::shared_ptr<const ChatterboxTables> tables;
    std::shared_ptr<const ChatterboxTables::Voice> voice;
    std::filesystem::path repoDir;

    // `directory` is the cache root holding "chatterbox-multilingual"; none is the synthesis cache.
    static ChatterboxModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                 const ProgressHandler& progressHandler = {});

private:
    static std::filesystem::path defaultCacheRoot();
    static void ensureAuxAssets(const std::filesystem::path& repoDir);
};

}  // namespace vocalith
