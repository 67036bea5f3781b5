// The package's two Nemotron streaming recognizers behind the holder's model interface.
#include <cstring>
#include <exception>
#include <stdexcept>
#include <limits>

#include "Log.hpp"
#include "NemotronHolder.hpp"
#include "avfoundation/AVAudioFormat.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"
#include "nemotron/StreamingNemotronAsrManager.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "avfoundation/AudioFileReader.hpp"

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

struct NemotronFileSource::Impl {
    platform::avfoundation::AudioFileReader reader;
    AVAudioFrameCount step;

    explicit Impl(const std::filesystem::path& url)
        : reader(url.string(), {.note = [](const std::string& text) { logErr(text); }}),
          step(nemotronConversionCapacity(reader.fileFormat().sampleRate())) {}
};

NemotronFileSource::NemotronFileSource(const std::filesystem::path& url) : impl_(std::make_unique<Impl>(url)) {}
NemotronFileSource::~NemotronFileSource() = default;

bool NemotronFileSource::next(std::vector<float>& slice, std::size_t samples) {
    slice.clear();
    return impl_->reader.readWindow(slice, samples, impl_->step);
}

std::vector<float> nemotronLoadMono16k(const std::filesystem::path& url) {
    NemotronFileSource source(url);
    std::vector<float> out, slice;
    while (source.next(slice, std::size_t(1) << 20)) out.insert(out.end(), slice.begin(), slice.end());
    return out;
}

}  // namespace vocalith_run
