#include "runtime/AudioConverter.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "avfoundation/AVAudioConverter.hpp"
#include "avfoundation/AudioFileReader.hpp"
#include "avfoundation/CMSampleBuffer.hpp"
#include "runtime/DoubleText.hpp"

namespace vocalith {

using namespace platform::avfoundation;

AudioConverterError AudioConverterError::conversionFailed(std::optional<std::string> underlying) {
    const std::string text = "Audio conversion failed: " + (underlying ? *underlying : std::string("Unknown error"));
    return AudioConverterError(Kind::conversionFailed, text, std::move(underlying));
}
AudioConverterError AudioConverterError::sampleBufferCopyFailed(std::int32_t status) {
    return AudioConverterError(Kind::sampleBufferCopyFailed,
                               "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")",
                               std::nullopt, status);
}
AudioConverterError AudioConverterError::failedToCreateConverter() {
    return AudioConverterError(Kind::failedToCreateConverter, "Failed to create audio converter");
}
AudioConverterError AudioConverterError::failedToCreateBuffer() {
    return AudioConverterError(Kind::failedToCreateBuffer, "Failed to create conversion buffer");
}
AudioConverterError AudioConverterError::sampleBufferFormatMissing() {
    return AudioConverterError(Kind::sampleBufferFormatMissing,
                               "Sample buffer is missing a valid audio format description.");
}
AudioConverterError AudioConverterError::failedToCreateSourceFormat() {
    return AudioConverterError(Kind::failedToCreateSourceFormat,
                               "Failed to create a source audio format description for CMSampleBuffer.");
}

namespace {

AVAudioFormat monoFloat(double rate) {
    auto f = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, rate, 1, false);
    if (!f) throw AudioConverterError::failedToCreateSourceFormat();
    return *f;
}

// Gives the one input buffer on the first request and ends the stream on every later one. The
// converter may ask from a thread of its own, hence the lock.
class SupplyOnce {
public:
    explicit SupplyOnce(const AVAudioPCMBuffer& buffer) : buffer_(buffer) {}
    AVAudioConverterInputBlock block() {
        return [this](AVAudioFrameCount, AVAudioConverterInputStatus& status) -> const AVAudioPCMBuffer* {
            std::lock_guard<std::mutex> lock(mutex_);
            if (supplied_) {
                status = AVAudioConverterInputStatus::endOfStream;
                return nullptr;
            }
            supplied_ = true;
            status = AVAudioConverterInputStatus::haveData;
            return &buffer_;
        };
    }

private:
    const AVAudioPCMBuffer& buffer_;
    std::mutex mutex_;
    bool supplied_ = false;
};

// A long result is written once, front to back; faulting it in large pages saves a page fault
// per 4 KB, which costs as much as the resampling on some machines. Only advice: ignored where
// the system has no such pages.
void adviseLargePages(std::vector<float>& v) {
    constexpr std::uintptr_t page = 4096;
    if (v.capacity() * sizeof(float) < (std::size_t(4) << 20)) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(v.data()) + page - 1) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(v.data() + v.capacity()) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void appendChannel0(std::vector<float>& out, const AVAudioPCMBuffer& buffer) {
    if (buffer.frameLength() == 0 || !buffer.floatChannelData()) return;
    const float* p = buffer.floatChannelData()[0];
    out.insert(out.end(), p, p + buffer.frameLength());
}

std::optional<std::string> describe(const std::optional<AVError>& error) {
    if (!error) return std::nullopt;
    return error->localizedDescription();
}

}  // namespace

AudioConverter::AudioConverter(std::optional<AVAudioFormat> targetFormat, bool debug)
    : logger_("AudioConverter"), targetFormat_(targetFormat ? *targetFormat : monoFloat(16000.0)), debug_(debug) {}

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : logger_("AudioConverter"), targetFormat_(monoFloat(sampleRate)), debug_(debug) {}

bool AudioConverter::isTargetFormat(const AVAudioFormat& format) const {
    return format.sampleRate() == targetFormat_.sampleRate() && format.channelCount() == targetFormat_.channelCount() &&
           format.commonFormat() == targetFormat_.commonFormat() &&
           format.isInterleaved() == targetFormat_.isInterleaved();
}

std::vector<float> AudioConverter::extractFloatArray(const AVAudioPCMBuffer& buffer) {
    std::vector<float> out;
    if (!buffer.floatChannelData() || buffer.frameLength() == 0) return out;
    const float* p = buffer.floatChannelData()[0];
    const std::uint32_t stride = buffer.stride();
    if (stride == 1) return std::vector<float>(p, p + buffer.frameLength());
    out.resize(buffer.frameLength());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = p[i * stride];
    return out;
}

std::vector<float> AudioConverter::resampleBuffer(const AVAudioPCMBuffer& buffer) const {
    if (isTargetFormat(buffer.format())) return extractFloatArray(buffer);
    return convertBuffer(buffer, targetFormat_);
}

std::vector<float> AudioConverter::convertBuffer(const AVAudioPCMBuffer& buffer, const AVAudioFormat& format) const {
    if (buffer.format().channelCount() >= 3) return linearResample(buffer, format);

    auto converter = AVAudioConverter::make(buffer.format(), format);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    converter->setSampleRateConverterAlgorithm(AVSampleRateConverterAlgorithm::mastering);
    converter->setSampleRateConverterQuality(AVAudioQualityMax);

    const double estimate = std::ceil(format.sampleRate() / buffer.format().sampleRate() * double(buffer.frameLength()));
    const auto capacity = static_cast<AVAudioFrameCount>(
        std::min(estimate, double(std::numeric_limits<AVAudioFrameCount>::max())));
    std::vector<float> result;
    result.reserve(capacity);

    SupplyOnce supply(buffer);
    const auto block = supply.block();
    auto output = AVAudioPCMBuffer::make(format, capacity);
    if (!output) throw AudioConverterError::failedToCreateBuffer();
    std::optional<AVError> error;
    auto status = converter->convert(*output, &error, block);
    if (status == AVAudioConverterOutputStatus::error) throw AudioConverterError::conversionFailed(describe(error));
    appendChannel0(result, *output);

    // Drain whatever the converter still holds, at least once.
    for (;;) {
        auto drain = AVAudioPCMBuffer::make(format, 4096);
        if (!drain) throw AudioConverterError::failedToCreateBuffer();
        status = converter->convert(*drain, &error, block);
        if (status == AVAudioConverterOutputStatus::error) throw AudioConverterError::conversionFailed(describe(error));
        appendChannel0(result, *drain);
        if (status == AVAudioConverterOutputStatus::endOfStream) break;
    }

    if (debug_) {
        logger_.debug("Audio conversion: " + std::to_string(buffer.frameLength()) + " samples → " +
                      std::to_string(result.size()) + " samples, ratio: " +
                      doubleText(double(result.size()) / double(buffer.frameLength())));
    }
    return result;
}

std::vector<float> AudioConverter::linearResample(const AVAudioPCMBuffer& buffer, const AVAudioFormat& format) const {
    float* const* data = buffer.floatChannelData();
    if (!data) throw AudioConverterError::failedToCreateBuffer();
    const std::size_t frameCount = buffer.frameLength();
    const std::uint32_t channels = buffer.format().channelCount();
    const std::uint32_t stride = buffer.stride();

    std::vector<float> mono(frameCount, 0.0f);
    const float scale = 1.0f / static_cast<float>(channels);
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        const float* src = buffer.format().isInterleaved() ? data[0] + channel : data[channel];
        for (std::size_t i = 0; i < frameCount; ++i) mono[i] += src[i * stride];
    }
    for (auto& sample : mono) sample *= scale;

    const double sourceRate = buffer.format().sampleRate();
    if (sourceRate == format.sampleRate()) return mono;

    const double rateRatio = sourceRate / format.sampleRate();
    const auto outputCount = static_cast<std::size_t>(double(frameCount) / rateRatio);
    std::vector<float> out(outputCount);
    for (std::size_t i = 0; i < outputCount; ++i) {
        const double position = rateRatio * double(i);
        const auto before = static_cast<std::size_t>(position);
        const auto fraction = static_cast<float>(position - double(before));
        if (before + 1 < frameCount) out[i] = (1.0f - fraction) * mono[before] + mono[before + 1] * fraction;
        else if (before < frameCount) out[i] = mono[before];
        else out[i] = 0.0f;
    }
    if (debug_) {
        logger_.debug("Manual resampling: " + std::to_string(channels) + " channels → mono, " + doubleText(sourceRate) +
                      "Hz → " + doubleText(format.sampleRate()) + "Hz");
    }
    return out;
}

std::vector<float> AudioConverter::extractMonoFloat32(const AVAudioPCMBuffer& buffer) const {
    if (buffer.frameLength() == 0) return {};
    const AVAudioFormat& f = buffer.format();
    if (f.channelCount() == 1 && f.commonFormat() == AVAudioCommonFormat::pcmFormatFloat32 && !f.isInterleaved())
        return extractFloatArray(buffer);

    const AVAudioFormat mono = monoFloat(f.sampleRate());
    auto converter = AVAudioConverter::make(f, mono);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    auto output = AVAudioPCMBuffer::make(mono, buffer.frameCapacity());
    if (!output) throw AudioConverterError::failedToCreateBuffer();
    SupplyOnce supply(buffer);
    std::optional<AVError> error;
    if (converter->convert(*output, &error, supply.block()) == AVAudioConverterOutputStatus::error)
        throw AudioConverterError::conversionFailed(describe(error));
    return extractFloatArray(*output);
}

std::unique_ptr<AudioFileReader> AudioConverter::openAudioFile(const std::filesystem::path& url) const {
    AudioFileReadOptions options;
    options.sampleRate = targetFormat_.sampleRate();
    options.algorithm = AVSampleRateConverterAlgorithm::mastering;
    options.quality = AVAudioQualityMax;
    options.note = [this](const std::string& text) { logger_.warning(text); };
    return std::make_unique<AudioFileReader>(url.string(), options);
}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& url) const {
    // One decode of the file in bounded steps, mixed to mono and resampled as it goes: memory holds
    // the result and one step, never the file at its own rate nor what its header claims.
    const auto reader = openAudioFile(url);
    std::vector<float> result;
    result.reserve(reader->expectedSamples() + 4096);
    adviseLargePages(result);
    while (reader->readStep(result)) {
    }
    return result;
}

std::vector<float> AudioConverter::resample(const std::vector<float>& samples, double sourceSampleRate) const {
    if (samples.empty()) return {};
    if (sourceSampleRate == targetFormat_.sampleRate()) return samples;
    return resampleWithAVAudio(samples, sourceSampleRate, targetFormat_.sampleRate());
}

std::vector<float> AudioConverter::resampleWithAVAudio(const std::vector<float>& samples, double from, double to) const {
    const AVAudioFormat source = monoFloat(from);
    if (samples.size() > std::numeric_limits<AVAudioFrameCount>::max()) throw AudioConverterError::failedToCreateBuffer();
    auto buffer = AVAudioPCMBuffer::make(source, static_cast<AVAudioFrameCount>(samples.size()));
    if (!buffer) throw AudioConverterError::failedToCreateBuffer();
    buffer->setFrameLength(static_cast<AVAudioFrameCount>(samples.size()));
    std::memcpy(buffer->floatChannelData()[0], samples.data(), samples.size() * sizeof(float));
    return convertBuffer(*buffer, monoFloat(to));
}

std::shared_ptr<AVAudioPCMBuffer> AudioConverter::extractAVAudioPCMBuffer(const CMSampleBuffer& sampleBuffer) const {
    const CMAudioFormatDescription* description = sampleBuffer.formatDescription();
    if (!description || !description->streamBasicDescription()) throw AudioConverterError::sampleBufferFormatMissing();
    const auto format = AVAudioFormat::make(*description->streamBasicDescription());
    if (!format) throw AudioConverterError::failedToCreateSourceFormat();
    const std::int64_t frames = sampleBuffer.numSamples();
    if (frames < 0 || frames > std::numeric_limits<std::int32_t>::max()) throw AudioConverterError::failedToCreateBuffer();
    auto buffer = AVAudioPCMBuffer::make(*format, static_cast<AVAudioFrameCount>(frames));
    if (!buffer) throw AudioConverterError::failedToCreateBuffer();
    buffer->setFrameLength(static_cast<AVAudioFrameCount>(frames));
    if (frames != 0) {
        const OSStatus status = sampleBuffer.copyPCMDataIntoAudioBufferList(0, static_cast<std::int32_t>(frames),
                                                                            buffer->mutableAudioBufferList());
        if (status != noErr) throw AudioConverterError::sampleBufferCopyFailed(status);
    }
    return buffer;
}

std::vector<float> AudioConverter::resampleSampleBuffer(const CMSampleBuffer& sampleBuffer) const {
    const auto buffer = extractAVAudioPCMBuffer(sampleBuffer);
    return convertBuffer(*buffer, targetFormat_);
}

}  // namespace vocalith
