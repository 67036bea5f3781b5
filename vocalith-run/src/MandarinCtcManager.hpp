#pragma once
// The Mandarin batch recognizer: preprocessor, encoder and CTC decoder over a fixed 15 s window,
// decoded greedily with a JSON vocabulary. Audio longer than one window is transcribed window by
// window and the texts joined, so a long file is never cut short. One call runs at a time (the
// input arrays are reused).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "coreml/MLModel.hpp"
#include "coreml/MLMultiArray.hpp"

namespace vocalith_run {

class MandarinCtcManager {
public:
    static constexpr std::int64_t kWindowSamples = 240000;
    static constexpr int kBlankId = 7000;

    // Throws CLIError (daemonError) for a missing file, an unknown vocabulary shape or a decoder
    // whose scores cannot hold the blank; model and file errors pass through.
    explicit MandarinCtcManager(const std::filesystem::path& directory);

    // 16 kHz mono samples to text (possibly empty). Throws CLIError (transcriptionFailed) when a
    // model output is missing; prediction errors pass through.
    std::string transcribe(const std::vector<float>& audio);

    static std::map<int, std::string> loadVocabulary(const std::filesystem::path& path);
    // One id per frame of logits [1, T, V]: the lowest index of the largest value. Throws CLIError
    // (transcriptionFailed) for another shape, a non-floating type or a score that is NaN or +inf.
    static std::vector<int> argmaxPerFrame(const platform::coreml::MLMultiArrayPtr& logits);
    // Greedy CTC collapse of frame ids into raw vocabulary text (word marks kept).
    static std::string collapse(const std::vector<int>& ids, const std::map<int, std::string>& vocabulary);
    // Word marks become spaces; white space trimmed at both ends.
    static std::string finishText(const std::string& raw);

private:
    // Why the decoder's scores a frame and the vocabulary belong to different models, if they do.
    std::optional<std::string> vocabularyMismatch(std::int64_t classes) const;
    std::string transcribeWindow(const float* samples, std::int64_t count);

    std::mutex mutex_;
    std::shared_ptr<platform::coreml::MLModel> preprocessor_;
    std::shared_ptr<platform::coreml::MLModel> encoder_;
    std::shared_ptr<platform::coreml::MLModel> decoder_;
    std::map<int, std::string> vocabulary_;
    platform::coreml::MLMultiArrayPtr audioArray_;
    platform::coreml::MLMultiArrayPtr audioLengthArray_;
};

}  // namespace vocalith_run
