#include "load_audio.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "error_chain.hpp"
#include "tavro/AudioLimits.hpp"
#include "tavro/StdoutWriter.hpp"
#include "wav_reader.hpp"

namespace whospoke {

namespace {

// The library takes sample counts as 32-bit numbers.
void checkLength(double samples) {
    if (samples > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        throw ChainError("audio file is too long to diarize");
}

// The library's linear resampler, fed piece by piece: the same samples as one call over the whole
// input, since it carries what each piece leaves over into the next.
class StreamResampler {
public:
    StreamResampler(int fileRate, int targetRate) {
        // The library divides by both rates and cannot report a bad one.
        if (fileRate <= 0 || targetRate <= 0) throw ChainError("failed to create resampler");
        const float cutoff = static_cast<float>(std::min(fileRate, targetRate)) * 0.495f;
        resampler_ = SherpaOnnxCreateLinearResampler(fileRate, targetRate, cutoff, 6);
        if (!resampler_) throw ChainError("failed to create resampler");
    }
    ~StreamResampler() { SherpaOnnxDestroyLinearResampler(resampler_); }
    StreamResampler(const StreamResampler&) = delete;
    StreamResampler& operator=(const StreamResampler&) = delete;

    // Appends the output of `n` more input samples (`last`: the end of the input) to `out`.
    void feed(const float* samples, std::size_t n, bool last, std::vector<float>& out) {
        // The library counts samples in 32 bits: the input goes through in pieces whose output fits.
        const std::size_t inPerPiece = std::size_t{1} << 26;
        std::size_t at = 0;
        do {
            const std::size_t take = std::min(inPerPiece, n - at);
            const bool end = last && at + take == n;
            const SherpaOnnxResampleOut* piece =
                SherpaOnnxLinearResamplerResample(resampler_, samples + at, static_cast<std::int32_t>(take), end ? 1 : 0);
            if (piece) {
                if (piece->samples && piece->n > 0) out.insert(out.end(), piece->samples, piece->samples + piece->n);
                SherpaOnnxLinearResamplerResampleFree(piece);
            }
            at += take;
        } while (at < n);
    }

private:
    const SherpaOnnxLinearResampler* resampler_ = nullptr;
};

// Frames read, mixed and resampled at a time.
constexpr std::size_t kBlockFrames = 1 << 16;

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
    const int target = SherpaOnnxOfflineSpeakerDiarizationGetSampleRate(diarizer);
    const std::string context = "failed to read WAV file: " + path;

    // Read, mixed to mono and resampled block by block into the one buffer the library takes: the
    // recording is held once, at the library's rate.
    std::vector<float> out;
    WavSpec spec;
    try {
        WavReader reader(path);
        spec = reader.spec();
        // Refused before any sample is read: resampling from such a rate multiplies the file many
        // thousand times over.
        if (!tavro::isRecordingSampleRate(static_cast<double>(spec.sampleRate)))
            throw ChainError(context, {"the sample rate of " + std::to_string(spec.sampleRate) +
                                       " Hz is not one a recording has"});
        const std::size_t channels = spec.channels;
        const bool converts = static_cast<std::int64_t>(spec.sampleRate) != target;
        const double frames = static_cast<double>(reader.samplesAvailable() / channels);
        const double outFrames = converts ? frames * target / static_cast<double>(spec.sampleRate) : frames;
        checkLength(outFrames);
        std::optional<StreamResampler> resampler;
        if (converts) resampler.emplace(static_cast<int>(spec.sampleRate), target);
        out.reserve(static_cast<std::size_t>(outFrames) + (converts ? 64 : 0));
        std::vector<float> block, mono;
        std::size_t heard = 0;
        for (;;) {
            block.clear();
            bool more = false;
            try {
                more = reader.readBlock(block, kBlockFrames * channels);
            } catch (const WavError& e) {
                throw ChainError(context, {"WAV sample read error", e.what()});
            }
            const std::vector<float>* frameSamples = &block;
            if (channels > 1) {
                mono.resize(block.size() / channels);
                for (std::size_t f = 0; f < mono.size(); ++f) {
                    float sum = 0.0f;
                    for (std::size_t c = 0; c < channels; ++c) sum += block[f * channels + c];
                    mono[f] = sum / static_cast<float>(channels);
                }
                frameSamples = &mono;
            }
            heard += frameSamples->size();
            const bool last = !more || reader.samplesLeft() == 0;
            if (resampler) {
                if (heard > 0) resampler->feed(frameSamples->data(), frameSamples->size(), last, out);
            } else {
                out.insert(out.end(), frameSamples->begin(), frameSamples->end());
            }
            if (last) break;
        }
        if (heard == 0) throw ChainError("audio file contains no samples");
    } catch (const WavError& e) {
        throw ChainError(context, {e.what()});
    }
    if (static_cast<std::int64_t>(spec.sampleRate) == target) {
        checkLength(static_cast<double>(out.size()));
        return out;
    }
    tavro::writeStderrLine("info: resampling audio ", std::to_string(spec.sampleRate) + " Hz -> " +
                                                          std::to_string(target) + " Hz for diarization");
    if (out.empty()) throw ChainError("audio file contains no samples after resampling");
    return out;
}

}  // namespace whospoke
