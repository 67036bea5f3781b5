#include "load_audio.hpp"

#include <limits>

#include "recording_reader.hpp"
#include "error_chain.hpp"

namespace whospoke {

namespace {

// The library takes sample counts as 32-bit numbers.
void checkLength(double samples) {
    if (samples > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        throw ChainError("audio file is too long to diarize");
}

}  // namespace

std::vector<float> resample(const std::vector<float>& samples, int fileRate, int targetRate) {
    StreamResampler resampler(fileRate, targetRate);
    checkLength(static_cast<double>(samples.size()) * targetRate / fileRate);
    std::vector<float> out;
    resampler.feed(samples.data(), samples.size(), true, out);
    if (out.empty()) throw ChainError("audio file contains no samples after resampling");
    return out;
}

std::vector<float> load_audio(const SherpaOnnxOfflineSpeakerDiarization* diarizer, const std::string& path) {
    RecordingReader stream(path, SherpaOnnxOfflineSpeakerDiarizationGetSampleRate(diarizer));
    const double expected = stream.expectedSamples();
    checkLength(expected);
    // The recording is held once, at the library's rate.
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(expected) + 64);
    while (stream.read(out, std::size_t{1} << 20) > 0) {
    }
    checkLength(static_cast<double>(out.size()));
    return out;
}

}  // namespace whospoke
