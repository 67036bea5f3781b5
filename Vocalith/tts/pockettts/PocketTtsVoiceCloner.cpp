#include "tts/pockettts/PocketTtsVoiceCloner.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "coreml/Float16.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "models/RetryPolicy.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/AudioConverter.hpp"
#include "tts/pockettts/PocketTTSError.hpp"
#include "tts/pockettts/PocketTtsConstants.hpp"
#include "tavro/AtomicFile.hpp"
#include "runtime/FileContents.hpp"

namespace vocalith::PocketTtsVoiceCloner {

namespace {

namespace fs = std::filesystem;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr std::int64_t embeddingDim = PocketTtsConstants::embeddingDim;
constexpr std::int64_t latentDim = PocketTtsConstants::latentDim;

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsVoiceCloner");
    return instance;
}

std::string oneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The first `frames` frames of batch 0, through the checked reader: any float type and strides,
// finite values, one batch.
std::vector<float> extractConditioning(const platform::coreml::MLMultiArrayPtr& array, std::int64_t frames,
                                       std::int64_t embDim) {
    namespace cm = platform::coreml;
    try {
        const auto values = cm::ModelOutput(array, "mimi_encoder", "conditioning")
                                .values<float>({1, cm::atLeast(std::max<std::int64_t>(frames, 1)), cm::atLeast(std::max<std::int64_t>(embDim, 1))},
                                               cm::Finite::required);
        std::vector<float> out(static_cast<std::size_t>(frames * embDim));
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::int64_t d = 0; d < embDim; ++d) out[static_cast<std::size_t>(f * embDim + d)] = values(0, f, d);
        return out;
    } catch (const cm::ModelOutputError& e) {
        throw PocketTTSError::processingFailed(e.what());
    }
}

}  // namespace

std::vector<float> loadAudio(const fs::path& audioFile) {
    try {
        AudioConverter converter(static_cast<double>(sampleRate));
        auto samples = converter.resampleAudioFile(audioFile);
        if (samples.empty()) throw PocketTTSError::processingFailed("Audio file contains no samples");
        return samples;
    } catch (...) {
        throw PocketTTSError::processingFailed("Failed to load audio file: " +
                                               RetryPolicy::describe(std::current_exception()));
    }
}

PocketTtsVoiceData cloneVoice(const fs::path& audioFile, const platform::coreml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection) {
    return cloneVoice(loadAudio(audioFile), encoder, projection);
}

PocketTtsVoiceData cloneVoice(const std::vector<float>& samples, const platform::coreml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection) {
    const double duration = static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
    if (duration < minDurationSeconds)
        throw PocketTTSError::processingFailed("Audio too short for voice cloning: " + oneDecimal(duration) +
                                               "s (minimum 1.0s required)");
    const auto used = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), encoderInputSamples);
    auto input = MLMultiArray::make({1, 1, encoderInputSamples}, MLMultiArrayDataType::float32);
    auto* buffer = input->mutableData<float>();
    std::fill(buffer, buffer + encoderInputSamples, 0.0f);
    std::copy(samples.begin(), samples.begin() + used, buffer);
    logger().info("Encoding " + std::to_string(used) + " samples (" + oneDecimal(duration) + "s) padded/truncated to " +
                  std::to_string(encoderInputSamples));

    const platform::coreml::MLDictionaryFeatureProvider features(std::map<std::string, platform::coreml::MLMultiArrayPtr>{
        {"audio", input}});
    const auto outputs = encoder.prediction(features);
    const auto conditioning = outputs->multiArrayValue("conditioning");
    if (!conditioning || conditioning->shape().size() != 3)
        throw PocketTTSError::processingFailed("Failed to get conditioning output from encoder");
    const std::int64_t encoderFrames = conditioning->shape()[1];
    const std::int64_t embDim = conditioning->shape()[2];
    const std::int64_t frames = std::min((used + frameSize - 1) / frameSize, encoderFrames);
    logger().info("Encoded " + std::to_string(encoderFrames) + " frames, using " + std::to_string(frames));

    auto values = extractConditioning(conditioning, frames, embDim);
    if (static_cast<std::int64_t>(values.size()) != frames * embDim)
        throw PocketTTSError::processingFailed("Conditioning extraction mismatch: got " + std::to_string(values.size()) +
                                               ", expected " + std::to_string(frames * embDim));
    if (projection) {
        if (embDim != embeddingDim)
            throw PocketTTSError::processingFailed("Conditioning width " + std::to_string(embDim) +
                                                   " cannot be re-projected (expected " +
                                                   std::to_string(embeddingDim) + ")");
        values = reproject(values, frames, *projection);
    }
    PocketTtsVoiceData voice;
    voice.audioPrompt = std::move(values);
    voice.promptLength = frames;
    return voice;
}

std::vector<float> reproject(const std::vector<float>& conditioning, std::int64_t frames,
                             const SpeakerProjection& projection) {
    const auto& pinv = projection.encoderRecoverPinv;
    const auto& target = projection.targetProj;
    if (static_cast<std::int64_t>(conditioning.size()) != frames * embeddingDim ||
        static_cast<std::int64_t>(pinv.size()) != embeddingDim * latentDim ||
        static_cast<std::int64_t>(target.size()) != embeddingDim * latentDim)
        throw PocketTTSError::processingFailed("Speaker projection sizes do not match the conditioning");
    std::vector<float> result(static_cast<std::size_t>(frames * embeddingDim), 0.0f);
    std::vector<float> latent(static_cast<std::size_t>(latentDim));
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        std::fill(latent.begin(), latent.end(), 0.0f);
        const float* row = conditioning.data() + frame * embeddingDim;
        for (std::int64_t i = 0; i < embeddingDim; ++i) {
            const float value = row[i];
            const float* pinvRow = pinv.data() + i * latentDim;
            for (std::int64_t k = 0; k < latentDim; ++k) latent[static_cast<std::size_t>(k)] += value * pinvRow[k];
        }
        float* out = result.data() + frame * embeddingDim;
        for (std::int64_t j = 0; j < embeddingDim; ++j) {
            const float* targetRow = target.data() + j * latentDim;
            float sum = 0.0f;
            for (std::int64_t k = 0; k < latentDim; ++k) sum += latent[static_cast<std::size_t>(k)] * targetRow[k];
            out[j] = sum;
        }
    }
    return result;
}

void saveVoice(const PocketTtsVoiceData& voice, const fs::path& file) {
    // Floats are stored little-endian, which is the machine's own order here.
    const auto bytes = voice.audioPrompt.size() * 4;
    // Written beside the named file and renamed over it, never through a link there.
    const std::span<const std::uint8_t> part(reinterpret_cast<const std::uint8_t*>(voice.audioPrompt.data()), bytes);
    if (const std::error_code ec = tavro::writeFileAtomically(file.string(), std::span(&part, 1), 0644))
        throw fs::filesystem_error("Failed to write voice file", file, ec);
    logger().info("Saved voice to " + file.filename().string() + " (" + std::to_string(bytes / 1024) + " KB)");
}

PocketTtsVoiceData loadVoice(const fs::path& file) {
    const std::string bytes = readFileContents(file, tavro::input_kind::voice);
    const std::size_t values = bytes.size() / 4;
    if (bytes.size() < 4 || values % static_cast<std::size_t>(embeddingDim) != 0)
        throw PocketTTSError::processingFailed("Invalid voice file size: " + std::to_string(bytes.size()) +
                                               " bytes (not divisible by embedding dim 1024)");
    const auto frames = static_cast<std::int64_t>(values) / embeddingDim;
    if (frames > maxVoiceFrames)
        throw PocketTTSError::processingFailed("Voice file too large: " + std::to_string(frames) + " frames (max 125)");
    PocketTtsVoiceData voice;
    voice.audioPrompt.resize(values);
    std::memcpy(voice.audioPrompt.data(), bytes.data(), values * 4);
    voice.promptLength = frames;
    logger().info("Loaded voice from " + file.filename().string() + ": " + std::to_string(frames) + " frames (" +
                  std::to_string(bytes.size() / 1024) + " KB)");
    return voice;
}

}  // namespace vocalith::PocketTtsVoiceCloner
