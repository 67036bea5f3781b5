#include "PackageEouRecognizer.hpp"

#include <algorithm>
#include <optional>

#include "CLIError.hpp"
#include "avfoundation/AVAudioFormat.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"
#include "streaming/StreamingEouAsrManager.hpp"

namespace vocalith_run {

namespace {

namespace av = platform::avfoundation;

class PackageEouRecognizer final : public EouStreamRecognizer {
public:
    PackageEouRecognizer(const platform::coreml::MLModelConfiguration& configuration, StreamingChunkSize chunkSize,
                         int eouDebounceMs, bool debugFeatures)
        : manager_(configuration, chunkSize, eouDebounceMs, debugFeatures),
          format_(av::AVAudioFormat::make(av::AVAudioCommonFormat::pcmFormatFloat32,
                                          vocalith::StreamingEouAsrManager::sampleRate, 1, false)) {}

    void setPartialCallback(TextCallback callback) override { manager_.setPartialCallback(std::move(callback)); }
    void setEouCallback(TextCallback callback) override { manager_.setEouCallback(std::move(callback)); }

    void loadModels(const std::filesystem::path& chunkFolder) override {
        manager_.loadModels(chunkFolder);
        // Every later chunk needs the format; a platform that refuses it cannot stream at all.
        if (!format_) throw CLIError::streamingError("Failed to create audio format");
    }

    std::string process(const std::vector<float>& samples) override {
        if (samples.empty()) return manager_.getPartialTranscript();
        const auto frames = static_cast<av::AVAudioFrameCount>(samples.size());
        auto buffer = av::AVAudioPCMBuffer::make(*format_, frames);
        if (!buffer) return manager_.getPartialTranscript();  // this chunk is dropped, the stream goes on
        std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
        buffer->setFrameLength(frames);
        manager_.process(*buffer);
        return manager_.getPartialTranscript();
    }

    std::string finish() override { return manager_.finish(); }
    void reset() override { manager_.reset(); }

private:
    vocalith::StreamingEouAsrManager manager_;
    std::optional<av::AVAudioFormat> format_;
};

}  // namespace

std::unique_ptr<EouStreamRecognizer> makePackageEouRecognizer(
    const platform::coreml::MLModelConfiguration& configuration, StreamingChunkSize chunkSize, int eouDebounceMs,
    bool debugFeatures) {
    return std::make_unique<PackageEouRecognizer>(configuration, chunkSize, eouDebounceMs, debugFeatures);
}

}  // namespace vocalith_run
