#pragma once
// The loaded NeuTTS-2E bundle: the language model's prefill and stateful decode models, the
// NeuCodec decoder, the tokenizer and the folder they came from. load() finds the bundle in the
// synthesis model cache, or downloads it from the model hub, completing missing speaker files.
#include <filesystem>
#include <memory>
#include <optional>

#include "models/DownloadProgress.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

class NeuTtsBpeTokenizer;

struct NeuTtsModels {
    std::shared_ptr<platform::coreml::MLModel> prefill;
    std::shared_ptr<platform::coreml::MLModel> decode;
    std::shared_ptr<platform::coreml::MLModel> codec;
    std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
    std::filesystem::path repoDir;

    // `directory` is the cache root (default: the synthesis cache's "Models" folder); the bundle
    // lives in its "neutts-2e" folder. Every error passes through unchanged.
    static NeuTtsModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                             const ProgressHandler& progressHandler = {});

    // "samples/<speaker>.json" under `repoDir`.
    static std::filesystem::path speakerFile(const std::filesystem::path& repoDir, std::string_view speaker);
};

}  // namespace vocalith
