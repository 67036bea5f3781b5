#pragma once
// Turns audio files, PCM buffers, sample arrays and capture sample buffers into engine audio:
// mono 32-bit float samples at the target rate (16 kHz unless told otherwise).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "avfoundation/AVAudioFormat.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"
#include "runtime/AppLogger.hpp"

namespace platform::avfoundation {
class AudioFileReader;
class CMSampleBuffer;
}

namespace vocalith {

class AudioConverterError : public std::runtime_error {
public:
    enum class Kind {
        conversionFailed,
        sampleBufferCopyFailed,
        failedToCreateConverter,
        failedToCreateBuffer,
        sampleBufferFormatMissing,
        failedToCreateSourceFormat,
    };

    // `underlying` is the localized description of the platform's error, when it gave one.
    static AudioConverterError conversionFailed(std::optional<std::string> underlying);
    static AudioConverterError sampleBufferCopyFailed(std::int32_t status);
    static AudioConverterError failedToCreateConverter();
    static AudioConverterError failedToCreateBuffer();
    static AudioConverterError sampleBufferFormatMissing();
    static AudioConverterError failedToCreateSourceFormat();

    Kind kind() const { return kind_; }
    const std::optional<std::string>& underlyingDescription() const { return underlying_; }
    std::int32_t status() const { return status_; }
    std::string localizedDescription() const { return what(); }

private:
    AudioConverterError(Kind kind, const std::string& text, std::optional<std::string> underlying = std::nullopt,
                        std::int32_t status = 0)
        : std::runtime_error(text), kind_(kind), underlying_(std::move(underlying)), status_(status) {}
    Kind kind_;
    std::optional<std::string> underlying_;
    std::int32_t status_;
};

class AudioConverter {
public:
    using AVAudioFormat = platform::avfoundation::AVAudioFormat;
    using AVAudioPCMBuffer = platform::avfoundation::AVAudioPCMBuffer;
    using CMSampleBuffer = platform::avfoundation::CMSampleBuffer;

    // No format: mono Float32, not interleaved, 16000 Hz.
    explicit AudioConverter(std::optional<AVAudioFormat> targetFormat = std::nullopt, bool debug = false);
    // Mono Float32, not interleaved, at `sampleRate` (a positive rate; otherwise throws
    // failedToCreateSourceFormat).
    explicit AudioConverter(double sampleRate, bool debug = false);

    const AVAudioFormat& targetFormat() const { return targetFormat_; }
    bool debug() const { return debug_; }

    // Reads the whole file (a path or file URL) and returns its samples, mono, at the target rate.
    // The platform's open and read errors are thrown as they are; a read error anywhere in the file
    // fails the whole conversion.
    std::vector<float> resampleAudioFile(const std::filesystem::path& url) const;
    // The same samples as resampleAudioFile, for a caller that works window by window and so never
    // holds the recording: the file opened with the same conversion settings.
    std::unique_ptr<platform::avfoundation::AudioFileReader> openAudioFile(const std::filesystem::path& url) const;
    std::vector<float> resampleBuffer(const AVAudioPCMBuffer& buffer) const;
    std::vector<float> resample(const std::vector<float>& samples, double sourceSampleRate) const;
    std::vector<float> resampleSampleBuffer(const CMSampleBuffer& sampleBuffer) const;
    // A PCM buffer holding a copy of the sample buffer's frames in its own format.
    std::shared_ptr<AVAudioPCMBuffer> extractAVAudioPCMBuffer(const CMSampleBuffer& sampleBuffer) const;

    // Steps the live audio stream shares.
    bool isTargetFormat(const AVAudioFormat& format) const;
    static std::vector<float> extractFloatArray(const AVAudioPCMBuffer& buffer);
    std::vector<float> convertBuffer(const AVAudioPCMBuffer& buffer, const AVAudioFormat& format) const;

private:
    std::vector<float> linearResample(const AVAudioPCMBuffer& buffer, const AVAudioFormat& format) const;
    std::vector<float> extractMonoFloat32(const AVAudioPCMBuffer& buffer) const;
    std::vector<float> resampleWithAVAudio(const std::vector<float>& samples, double from, double to) const;

    AppLogger logger_;
    AVAudioFormat targetFormat_;
    bool debug_;
};


}  // namespace vocalith
