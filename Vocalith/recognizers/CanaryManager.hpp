#pragma once
// English transcription with Canary 1B v2: 15 s windows (3 s overlap), per window a preprocessor,
// an encoder, and greedy decoding that feeds the whole sequence to the decoder at every step and
// projects its last hidden state to the vocabulary; windows are joined on the token level.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "coreml/MLMultiArray.hpp"
#include "models/DownloadProgress.hpp"
#include "recognizers/CanaryModels.hpp"

namespace vocalith {

class CanaryManager {
public:
    CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt);
    static CanaryManager load(CanaryPrecision precision = CanaryPrecision::int4,
                              const ProgressHandler& progressHandler = {});

    std::string transcribe(const std::vector<float>& audio);
    std::string transcribe(const std::filesystem::path& audioURL);

    const CanaryModels& models() const { return models_; }
    const std::vector<std::int32_t>& prompt() const { return prompt_; }

    static std::vector<int> mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix,
                                              int windowTokens, int minMatch);
    // The text without its "<|...|>" tags (no '|' inside one); other text stays as it is.
    static std::string withoutTags(const std::string& text);

private:
    struct Features {
        platform::coreml::MLMultiArrayPtr processed;
        std::int32_t length = 0;
    };
    struct Encoded {
        platform::coreml::MLMultiArrayPtr encoder;
        std::int64_t validFrames = 0;
    };
    struct DecoderContext {
        platform::coreml::MLMultiArrayPtr embeddings;
        platform::coreml::MLMultiArrayPtr mask;
    };

    std::vector<int> transcribeWindow(const float* audio, std::size_t count) const;
    Features runPreprocessor(const float* audio, std::size_t count) const;
    Encoded runEncoder(const Features& mel) const;
    DecoderContext makeDecoderContext(const Encoded& encoded) const;
    std::vector<int> greedyDecode(const DecoderContext& context) const;
    int decoderLength() const;
    std::string detokenize(const std::vector<int>& ids) const;

    CanaryModels models_;
    std::vector<std::int32_t> prompt_;
    std::mutex mutex_;
};

}  // namespace vocalith
