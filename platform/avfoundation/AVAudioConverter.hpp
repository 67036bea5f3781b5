#pragma once
// Pull-model converter between two PCM formats: sample type, interleaving, channel count (an
// equal-weight mix down to mono) and sample rate. The caller's input block is asked for input
// whenever the converter needs more to fill the output buffer.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "avfoundation/AVAudioFormat.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"
#include "avfoundation/AVError.hpp"

namespace platform::avfoundation {

enum class AVAudioConverterInputStatus { haveData, noDataNow, endOfStream };
enum class AVAudioConverterOutputStatus { haveData, inputRanDry, endOfStream, error };
enum class AVSampleRateConverterAlgorithm { normal, mastering, minimumPhase };

constexpr int AVAudioQualityMin = 0;
constexpr int AVAudioQualityLow = 0x20;
constexpr int AVAudioQualityMedium = 0x40;
constexpr int AVAudioQualityHigh = 0x60;
constexpr int AVAudioQualityMax = 0x7F;

// Given the number of frames the converter would like, sets the status and returns the next input
// buffer (kept alive by the caller until the next call), or null with noDataNow or endOfStream.
using AVAudioConverterInputBlock =
    std::function<const AVAudioPCMBuffer*(AVAudioFrameCount inNumberOfPackets, AVAudioConverterInputStatus& outStatus)>;

class AVAudioConverter {
public:
    // Null when either format cannot be converted.
    static std::unique_ptr<AVAudioConverter> make(const AVAudioFormat& from, const AVAudioFormat& to);
    ~AVAudioConverter();
    AVAudioConverter(const AVAudioConverter&) = delete;
    AVAudioConverter& operator=(const AVAudioConverter&) = delete;

    const AVAudioFormat& inputFormat() const { return from_; }
    const AVAudioFormat& outputFormat() const { return to_; }

    void setSampleRateConverterAlgorithm(AVSampleRateConverterAlgorithm algorithm) { algorithm_ = algorithm; }
    AVSampleRateConverterAlgorithm sampleRateConverterAlgorithm() const { return algorithm_; }
    void setSampleRateConverterQuality(int quality) { quality_ = quality; }
    int sampleRateConverterQuality() const { return quality_; }

    // Fills `output` from its start with up to its capacity. endOfStream once the input has ended and
    // everything has been delivered (the last frames may come with it); error with `outError` set
    // when an input buffer is not of the input format or the resampler fails.
    AVAudioConverterOutputStatus convert(AVAudioPCMBuffer& output, std::optional<AVError>* outError,
                                         const AVAudioConverterInputBlock& inputBlock);

    // Forgets buffered audio and the end of the input, for a new stream.
    void reset();

private:
    AVAudioConverter(const AVAudioFormat& from, const AVAudioFormat& to);
    struct Resampler;
    bool push(const AVAudioPCMBuffer& input, std::optional<AVError>* outError);
    bool flush(std::optional<AVError>* outError);

    AVAudioFormat from_;
    AVAudioFormat to_;
    AVSampleRateConverterAlgorithm algorithm_ = AVSampleRateConverterAlgorithm::normal;
    int quality_ = AVAudioQualityMedium;
    std::unique_ptr<Resampler> resampler_;
    std::vector<std::vector<float>> pending_;  // converted frames not yet delivered, per output channel
    std::size_t pendingOffset_ = 0;
    bool inputEnded_ = false;
    bool flushed_ = false;
};

}  // namespace platform::avfoundation
