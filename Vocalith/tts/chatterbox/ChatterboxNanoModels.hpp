#pragma once
// The loaded bundle of the Chatterbox Nano engine for one output capacity: the four models, the
// byte-level tokenizer, the two embedding tables and the default voice. `load` finds the bundle in
// the synthesis model cache, downloads what is missing and repairs a broken auxiliary file once.
#include <filesystem>
#include <memory>
#include <optional>

#include "models/DownloadProgress.hpp"
#include "tts/chatterbox/ChatterboxNanoOutputCapacity.hpp"
#include "tts/chatterbox/ChatterboxNanoTokenizer.hpp"
#include "tts/chatterbox/ChatterboxTables.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

// Apart from ChatterboxModels as a type: its tokenizer, tables and capacity differ; both load alike.
struct ChatterboxNanoModels {
    std::shared_ptr<platform::coreml::MLModel> prefill;
    std::shared_ptr<platform::coreml::MLModel> decode;
    std::shared_ptr<platform::coreml::MLModel> flow;
    std::shared_ptr<platform::coreml::MLModel> vocoder;
    ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;
    std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
    // Shared, read-only: every synthesizer reads the same tables.
    std::shared_ptr<const ChatterboxTables::Nano> tables;
    std::shared_ptr<const ChatterboxTables::Voice> voice;
    std::filesystem::path repoDir;

    // `directory` is the cache root holding "chatterbox-nano"; none is the synthesis cache.
    static ChatterboxNanoModels load(const std::optional<std::filesystem::path>& directory,
                                     ChatterboxNanoOutputCapacity capacity,
                                     const ProgressHandler& progressHandler = {});

private:
    static std::filesystem::path defaultCacheRoot();
    static void ensureAuxAssets(const std::filesystem::path& repoDir);
};

}  // namespace vocalith
