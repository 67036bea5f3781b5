#include "runtime/AudioConverter.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "avfoundation/AVAudioConverter.hpp"
#include "avfoundation/AVAudioFile.hpp"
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

// The file's float planes mixed to mono in place of a converter per chunk: equal weights summed
// in channel order, the platform converter's own channel handling.
void mixToMono(const AVAudioPCMBuffer& in, AVAudioPCMBuffer& mono) {
    const std::size_t n = in.frameLength();
    const std::uint32_t channels = in.format().channelCount();
    float* const* src = in.floatChannelData();
    float* out = mono.floatChannelData()[0];
    if (channels == 1) {
        std::memcpy(out, src[0], n * sizeof(float));
    } else if (channels == 2) {
        const float* l = src[0];
        const float* r = src[1];
        for (std::size_t i = 0; i < n; ++i) out[i] = (l[i] + r[i]) * 0.5f;
    } else {
        std::fill(out, out + n, 0.0f);
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < n; ++i) out[i] += src[c][i];
        const float w = 1.0f / static_cast<float>(channels);
        for (std::size_t i = 0; i < n; ++i) out[i] *= w;
    }
    mono.setFrameLength(static_cast<AVAudioFrameCount>(n));
}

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
    const std::size_t n = buffer.frameLength();
    const std::uint32_t channels = buffer.format().channelCount();
    const std::uint32_t stride = buffer.stride();

    std::vector<float> mono(n, 0.0f);
    const float scale = 1.0f / static_cast<float>(channels);
    for (std::uint32_t c = 0; c < channels; ++c) {
        const float* src = buffer.format().isInterleaved() ? data[0] + c : data[c];
        for (std::size_t i = 0; i < n; ++i) mono[i] += src[i * stride];
    }
    for (auto& v : mono) v *= scale;

    const double sourceRate = buffer.format().sampleRate();
    if (sourceRate == format.sampleRate()) return mono;

    const double r = sourceRate / format.sampleRate();
    const auto m = static_cast<std::size_t>(double(n) / r);
    std::vector<float> out(m);
    for (std::size_t i = 0; i < m; ++i) {
        const double p = r * double(i);
        const auto k = static_cast<std::size_t>(p);
        const auto f = static_cast<float>(p - double(k));
        if (k + 1 < n) out[i] = (1.0f - f) * mono[k] + mono[k + 1] * f;
        else if (k < n) out[i] = mono[k];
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

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& url) const {
    // One decode of the file, chunk by chunk: each chunk is mixed to mono and fed to one streaming
    // resampler, so memory holds the result and a few chunks, never the file at its own rate.
    AVAudioFile file(url.string());
    const AVAudioFormat& format = file.processingFormat();
    const double rate = format.sampleRate();
    const double target = targetFormat_.sampleRate();
    const auto chunk = static_cast<AVAudioFrameCount>(std::clamp<std::int64_t>(static_cast<std::int64_t>(rate), 4096, 1 << 24));
    auto buffer = AVAudioPCMBuffer::make(format, chunk);
    if (!buffer) throw AudioConverterError::failedToCreateBuffer();

    std::vector<float> result;
    const double expected = std::ceil(double(std::max<AVAudioFramePosition>(0, file.estimatedLength())) * target / rate);
    result.reserve(static_cast<std::size_t>(std::min(expected, double(std::size_t(1) << 40))) + 4096);
    adviseLargePages(result);

    std::unique_ptr<AVAudioConverter> converter;
    std::shared_ptr<AVAudioPCMBuffer> monoChunk, output;
    if (rate != target) {
        converter = AVAudioConverter::make(monoFloat(rate), monoFloat(target));
        if (!converter) throw AudioConverterError::failedToCreateConverter();
        converter->setSampleRateConverterAlgorithm(AVSampleRateConverterAlgorithm::mastering);
        converter->setSampleRateConverterQuality(AVAudioQualityMax);
        monoChunk = AVAudioPCMBuffer::make(monoFloat(rate), chunk);
        output = AVAudioPCMBuffer::make(monoFloat(target), static_cast<AVAudioFrameCount>(std::ceil(chunk * target / rate)) + 1024);
        if (!monoChunk || !output) throw AudioConverterError::failedToCreateBuffer();
    }
    // The chunk in hand is given once; then the converter is told to wait for the next, or that
    // the file has ended.
    bool haveChunk = false, ended = false;
    const AVAudioConverterInputBlock block = [&](AVAudioFrameCount, AVAudioConverterInputStatus& status) -> const AVAudioPCMBuffer* {
        if (haveChunk) {
            haveChunk = false;
            status = AVAudioConverterInputStatus::haveData;
            return monoChunk.get();
        }
        status = ended ? AVAudioConverterInputStatus::endOfStream : AVAudioConverterInputStatus::noDataNow;
        return nullptr;
    };
    const auto drain = [&] {
        for (;;) {
            std::optional<AVError> error;
            const auto status = converter->convert(*output, &error, block);
            if (status == AVAudioConverterOutputStatus::error) throw AudioConverterError::conversionFailed(describe(error));
            appendChannel0(result, *output);
            if (status == AVAudioConverterOutputStatus::endOfStream || status == AVAudioConverterOutputStatus::inputRanDry)
                return;
            if (!ended && output->frameLength() < output->frameCapacity()) return;
        }
    };

    bool any = false;
    for (;;) {
        // A read error fails the conversion wherever it happens: audio cut short must not pass for
        // the whole file.
        file.read(*buffer, chunk);
        if (buffer->frameLength() == 0) break;
        any = true;
        if (!converter || !buffer->floatChannelData() || buffer->format().isInterleaved()) {
            const auto mono = extractMonoFloat32(*buffer);
            if (!converter) {
                result.insert(result.end(), mono.begin(), mono.end());
                continue;
            }
            monoChunk->setFrameLength(static_cast<AVAudioFrameCount>(mono.size()));
            std::memcpy(monoChunk->floatChannelData()[0], mono.data(), mono.size() * sizeof(float));
        } else {
            mixToMono(*buffer, *monoChunk);
        }
        haveChunk = true;
        drain();
    }
    if (!any) return {};
    if (converter) {
        ended = true;
        drain();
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
