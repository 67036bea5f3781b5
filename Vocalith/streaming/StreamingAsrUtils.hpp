#pragma once
// Stateless steps for live recognizers that keep their pending audio in a growing list of
// samples; the lists belong to the caller. Safe from any thread.
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace platform::avfoundation {
class AVAudioPCMBuffer;
}

namespace vocalith {

class AudioConverter;
class Tokenizer;

struct StreamingAsrUtils {
    StreamingAsrUtils() = delete;

    // Appends the buffer as engine audio: copied out when already in the converter's target
    // format, converted otherwise. A conversion failure leaves the list unchanged.
    static void appendAudio(const platform::avfoundation::AVAudioPCMBuffer& buffer, const AudioConverter& converter,
                            std::vector<float>& audioBuffer);

    static void resetSharedState(std::vector<float>& audioBuffer, std::vector<int>& accumulatedTokenIds,
                                 int& processedChunks);

    // Pads the list with zeros to one window, hands its first window to `processChunk` and empties
    // the list once that returns (samples past the window are dropped). Empty list: false, no call.
    // A failure of the operation passes on and leaves the padded list.
    static bool processRemainingAudio(std::vector<float>& audioBuffer, int chunkSamples,
                                      const std::function<void(std::span<const float>)>& processChunk);

    static std::string decodeTokens(const std::vector<int>& ids, const Tokenizer& tokenizer);
};

}  // namespace vocalith
