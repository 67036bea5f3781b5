#include "PackageEouRecognizer.hpp"

#include <algorithm>
#include <stdexcept>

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
          format_(av::AVAudioFormat::make(av::AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false)) {}

    void setPartialCallback(TextCallback callback) override { manager_.setPartialCallback(std::move(callback)); }
    void setEouCallback(TextCallback callback) override { manager_.setEouCallback(std::move(callback)); }
    void loadModels(const std::filesystem::path& chunkFolder) override { manager_.loadModels(chunkFolder); }

    void process(const std::vector<float>& samples) override {
        if (!format_) throw std::runtime_error("cannot describe 16 kHz mono audio");
        const auto frames = static_cast<av::AVAudioFrameCount>(samples.size());
        const auto buffer = av::AVAudioPCMBuffer::make(*format_, std::max<av::AVAudioFrameCount>(frames, 1));
        if (!buffer) throw std::runtime_error("cannot allocate an audio buffer");
        std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
        buffer->setFrameLength(frames);
        manager_.process(*buffer);
    }
    std::string getPartialTranscript() override { return manager_.getPartialTranscript(); }
    std::string finish() override { return manager_.finish(); }
    void reset() override { manager_.reset(); }

private:
    vocalith::StreamingEouAsrManager manager_;
    std::optional<av::AVAudioFormat> format_;
};

}  // namespace

EouRecognizerFactory packageEouFactory() {
    return [](const platform::coreml::MLModelConfiguration& configuration, StreamingChunkSize chunkSize,
              int eouDebounceMs, bool debugFeatures) -> std::unique_ptr<EouStreamRecognizer> {
        return std::make_unique<PackageEouRecognizer>(configuration, chunkSize, eouDebounceMs, debugFeatures);
    };
}

}  // namespace vocalith_run
