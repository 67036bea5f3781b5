// The package's two Nemotron streaming recognizers behind the holder's model interface.
#include <cstring>
#include <exception>
#include <stdexcept>
#include <limits>

#include "NemotronHolder.hpp"
#include "avfoundation/AVAudioFormat.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"
#include "nemotron/StreamingNemotronAsrManager.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "avfoundation/AVAudioConverter.hpp"
#include "avfoundation/AVAudioFile.hpp"

namespace vocalith_run {

namespace {

using platform::avfoundation::AVAudioCommonFormat;
using platform::avfoundation::AVAudioFormat;
using platform::avfoundation::AVAudioFrameCount;
using platform::avfoundation::AVAudioPCMBuffer;

// Float samples as a 16 kHz mono buffer; none when the buffer cannot be made.
std::shared_ptr<AVAudioPCMBuffer> makeBuffer(const std::vector<float>& samples) {
    if (samples.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    const auto format = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000.0, 1, false);
    if (!format) return nullptr;
    const auto frames = static_cast<AVAudioFrameCount>(samples.size());
    auto buffer = AVAudioPCMBuffer::make(*format, std::max<AVAudioFrameCount>(frames, 1));
    if (!buffer) return nullptr;
    buffer->setFrameLength(frames);
    if (frames > 0) std::memcpy(buffer->floatChannelData()[0], samples.data(), samples.size() * sizeof(float));
    return buffer;
}

class EnglishModel final : public NemotronStreamModel {
public:
    explicit EnglishModel(const std::filesystem::path& folder) { manager_.loadModels(folder); }
    void process(const std::vector<float>& samples) override {
        if (auto buffer = makeBuffer(samples)) manager_.process(*buffer);
    }
    std::string finish() override { return manager_.finish(); }
    void reset() override { manager_.reset(); }
    void setLanguage(const std::optional<std::string>&) override {}
    void setPartialCallback(PartialCallback callback) override { manager_.setPartialCallback(std::move(callback)); }
    std::string partialTranscript() override { return manager_.getPartialTranscript(); }
    void cleanup() override { manager_.cleanup(); }

private:
    vocalith::StreamingNemotronAsrManager manager_;
};

class MultilingualModel final : public NemotronStreamModel {
public:
    explicit MultilingualModel(const std::filesystem::path& folder) { manager_.loadModels(folder); }
    void process(const std::vector<float>& samples) override { manager_.process(std::span<const float>(samples)); }
    std::string finish() override { return manager_.finish(); }
    void reset() override { manager_.reset(); }
    void setLanguage(const std::optional<std::string>& language) override { manager_.setLanguage(language); }
    void setPartialCallback(PartialCallback callback) override { manager_.setPartialCallback(std::move(callback)); }
    std::string partialTranscript() override { return manager_.getPartialTranscript(); }
    void cleanup() override { manager_.cleanup(); }

private:
    vocalith::StreamingNemotronMultilingualAsrManager manager_;
};

}  // namespace

NemotronModelLoader defaultNemotronLoader() {
    return [](const std::filesystem::path& folder, NemotronVariant variant,
              const std::optional<std::string>&) -> std::shared_ptr<NemotronStreamModel> {
        if (variant == NemotronVariant::multilingual) return std::make_shared<MultilingualModel>(folder);
        return std::make_shared<EnglishModel>(folder);
    };
}

AVAudioFrameCount nemotronConversionCapacity(double sourceSampleRate) {
    return static_cast<AVAudioFrameCount>(16000.0 / sourceSampleRate * 16384.0) + 1024;
}

std::vector<float> nemotronLoadMono16k(const std::filesystem::path& url) {
    using platform::avfoundation::AVAudioConverter;
    using platform::avfoundation::AVAudioConverterInputStatus;
    using platform::avfoundation::AVAudioConverterOutputStatus;
    using platform::avfoundation::AVAudioFile;
    AVAudioFile file(url.string());
    const AVAudioFormat source = file.processingFormat();
    const auto target = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000.0, 1, false);
    if (!target) throw std::runtime_error("Failed to build 16 kHz output format");
    if (file.length() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::runtime_error("Audio file too long: " + url.filename().string());
    }
    if (source.sampleRate() == 16000.0 && source.channelCount() == 1 &&
        source.commonFormat() == AVAudioCommonFormat::pcmFormatFloat32) {
        auto buffer = AVAudioPCMBuffer::make(source, static_cast<AVAudioFrameCount>(file.length()));
        if (!buffer) return {};
        file.read(*buffer);  // a file shorter than it says fails here
        const float* data = buffer->floatChannelData()[0];
        return std::vector<float>(data, data + buffer->frameLength());
    }
    auto converter = AVAudioConverter::make(source, *target);
    if (!converter) throw std::runtime_error("Failed to build audio converter for " + url.filename().string());
    std::vector<float> out;
    std::shared_ptr<AVAudioPCMBuffer> input;
    std::exception_ptr readFailure;
    const auto capacity = nemotronConversionCapacity(source.sampleRate());
    for (;;) {
        auto output = AVAudioPCMBuffer::make(*target, capacity);
        if (!output) break;
        std::optional<platform::avfoundation::AVError> error;
        const auto status = converter->convert(
            *output, &error, [&](AVAudioFrameCount frames, AVAudioConverterInputStatus& inputStatus) -> const AVAudioPCMBuffer* {
                input = AVAudioPCMBuffer::make(source, std::max<AVAudioFrameCount>(frames, 1));
                if (!input || readFailure) {
                    inputStatus = AVAudioConverterInputStatus::endOfStream;
                    return nullptr;
                }
                try {
                    file.read(*input, frames);
                } catch (...) {
                    // Audio cut short must not pass for the whole file.
                    readFailure = std::current_exception();
                    inputStatus = AVAudioConverterInputStatus::endOfStream;
                    return nullptr;
                }
                if (input->frameLength() == 0) {
                    inputStatus = AVAudioConverterInputStatus::endOfStream;
                    return nullptr;
                }
                inputStatus = AVAudioConverterInputStatus::haveData;
                return input.get();
            });
        if (readFailure) std::rethrow_exception(readFailure);
        if (status == AVAudioConverterOutputStatus::error) {
            throw std::runtime_error("Audio conversion failed: " + (error ? error->localizedDescription() : std::string()));
        }
        const float* data = output->floatChannelData()[0];
        out.insert(out.end(), data, data + output->frameLength());
        if (status == AVAudioConverterOutputStatus::endOfStream) break;
        if (status == AVAudioConverterOutputStatus::inputRanDry && output->frameLength() == 0) break;
    }
    return out;
}

}  // namespace vocalith_run
