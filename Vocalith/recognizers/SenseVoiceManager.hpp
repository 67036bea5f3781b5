#pragma once
// Recognition with SenseVoice Small: greedy CTC decoding, then the rich tags ("<|...|>", the
// language among them) are separated from the transcript.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "models/DownloadProgress.hpp"
#include "recognizers/SenseVoiceConfig.hpp"
#include "recognizers/SenseVoiceModels.hpp"
#include "recognizers/SenseVoiceTranscription.hpp"

namespace vocalith {

class SenseVoiceManager {
public:
    SenseVoiceManager(SenseVoiceModels models, std::int32_t language = SenseVoiceConfig::defaultLanguage,
                      std::int32_t textNorm = SenseVoiceConfig::defaultTextNorm);
    static SenseVoiceManager load(SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
                                  const ProgressHandler& progressHandler = {});

    std::string transcribe(const std::filesystem::path& audioURL);
    std::string transcribe(const std::vector<float>& audio);
    SenseVoiceTranscription transcribeDetailed(const std::vector<float>& audio);

    // Tags, language and text of a raw decoded string.
    static SenseVoiceTranscription splitTags(const std::string& raw);

private:
    std::string decodeRaw(const std::vector<float>& audio) const;

    SenseVoiceModels models_;
    std::int32_t language_;
    std::int32_t textNorm_;
    std::mutex mutex_;
};

}  // namespace vocalith
