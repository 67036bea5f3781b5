#include "streaming/StreamingAsrUtils.hpp"

#include "asr/Tokenizer.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"
#include "runtime/AudioConverter.hpp"

namespace vocalith {

void StreamingAsrUtils::appendAudio(const platform::avfoundation::AVAudioPCMBuffer& buffer,
                                    const AudioConverter& converter, std::vector<float>& audioBuffer) {
    std::vector<float> samples = converter.isTargetFormat(buffer.format())
                                     ? AudioConverter::extractFloatArray(buffer)
                                     : converter.convertBuffer(buffer, converter.targetFormat());
    audioBuffer.insert(audioBuffer.end(), samples.begin(), samples.end());
}

void StreamingAsrUtils::resetSharedState(std::vector<float>& audioBuffer, std::vector<int>& accumulatedTokenIds,
                                         int& processedChunks) {
    audioBuffer.clear();
    accumulatedTokenIds.clear();
    processedChunks = 0;
}

bool StreamingAsrUtils::processRemainingAudio(std::vector<float>& audioBuffer, int chunkSamples,
                                              const std::function<void(std::span<const float>)>& processChunk) {
    if (audioBuffer.empty()) return false;
    const auto window = static_cast<std::size_t>(std::max(chunkSamples, 0));
    if (audioBuffer.size() < window) audioBuffer.resize(window, 0.0f);
    processChunk(std::span<const float>(audioBuffer.data(), window));
    audioBuffer.clear();
    return true;
}

std::string StreamingAsrUtils::decodeTokens(const std::vector<int>& ids, const Tokenizer& tokenizer) {
    return tokenizer.decode(ids);
}

}  // namespace vocalith
