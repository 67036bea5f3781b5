#include "load_audio.hpp"

#include <algorithm>
#include <limits>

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

}  // namespace

std::vector<float> resample(const std::vector<float>& samples, int fileRate, int targetRate) {
    // The library divides by both rates and cannot report a bad one.
    if (fileRate <= 0 || targetRate <= 0) throw ChainError("failed to create resampler");
    checkLength(static_cast<double>(samples.size()) * targetRate / fileRate);
    const float cutoff = static_cast<float>(std::min(fileRate, targetRate)) * 0.495f;
    const SherpaOnnxLinearResampler* resampler = SherpaOnnxCreateLinearResampler(fileRate, targetRate, cutoff, 6);
    if (!resampler) throw ChainError("failed to create resampler");
    std::vector<float> out;
    // The library counts samples in 32 bits: the input goes through in pieces whose output fits.
    const auto inPerPiece = static_cast<std::size_t>(
        std::clamp<std::int64_t>((std::int64_t{1} << 28) * fileRate / targetRate, 1, std::int64_t{1} << 28));
    for (std::size_t at = 0; at < samples.size(); at += inPerPiece) {
        const std::size_t n = std::min(inPerPiece, samples.size() - at);
        const bool last = at + n == samples.size();
        const SherpaOnnxResampleOut* piece = SherpaOnnxLinearResamplerResample(
            resampler, samples.data() + at, static_cast<std::int32_t>(n), last ? 1 : 0);
        if (piece) {
            if (piece->samples && piece->n > 0) out.insert(out.end(), piece->samples, piece->samples + piece->n);
            SherpaOnnxLinearResamplerResampleFree(piece);
        }
    }
    SherpaOnnxDestroyLinearResampler(resampler);
    if (out.empty()) throw ChainError("audio file contains no samples after resampling");
    return out;
}

std::vector<float> load_audio(const SherpaOnnxOfflineSpeakerDiarization* diarizer, const std::string& path) {
    const int target = SherpaOnnxOfflineSpeakerDiarizationGetSampleRate(diarizer);
    const std::string context = "failed to read WAV file: " + path;

    std::vector<float> samples;
    WavSpec spec;
    try {
        WavReader reader(path);
        spec = reader.spec();
        // Refused before any sample is read: resampling from such a rate multiplies the file many
        // thousand times over.
        if (!tavro::isRecordingSampleRate(static_cast<double>(spec.sampleRate)))
            throw ChainError(context, {"the sample rate of " + std::to_string(spec.sampleRate) +
                                       " Hz is not one a recording has"});
        try {
            samples = reader.readAll();
        } catch (const WavError& e) {
            throw ChainError(context, {"WAV sample read error", e.what()});
        }
    } catch (const WavError& e) {
        throw ChainError(context, {e.what()});
    }

    if (spec.channels > 1) {
        const std::size_t channels = spec.channels;
        std::vector<float> mono(samples.size() / channels);
        for (std::size_t f = 0; f < mono.size(); ++f) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) sum += samples[f * channels + c];
            mono[f] = sum / static_cast<float>(channels);
        }
        samples = std::move(mono);
    }
    if (samples.empty()) throw ChainError("audio file contains no samples");
    if (static_cast<std::int64_t>(spec.sampleRate) == target) {
        checkLength(static_cast<double>(samples.size()));
        return samples;
    }

    tavro::writeStderrLine("info: resampling audio ", std::to_string(spec.sampleRate) + " Hz -> " +
                                                          std::to_string(target) + " Hz for diarization");
    const int fileRate = spec.sampleRate > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
                             ? 0
                             : static_cast<int>(spec.sampleRate);
    return resample(samples, fileRate, target);
}

}  // namespace whospoke
