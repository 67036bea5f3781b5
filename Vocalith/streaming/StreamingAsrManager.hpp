#pragma once
// What every live recognizer offers, so that code above can drive any of them alike, and the
// optional providers of token times, raw pieces and end-of-utterance times. A conformer runs its
// operations one at a time; its partial callback runs inside that serialisation, so it must
// return quickly and must not call back into the recognizer.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::avfoundation {
class AVAudioPCMBuffer;
}

namespace vocalith {

class StreamingAsrManager {
public:
    using PartialTranscriptCallback = std::function<void(const std::string&)>;

    virtual ~StreamingAsrManager() = default;

    virtual std::string displayName() const = 0;
    // Fetches the default models into the model cache when missing and loads them.
    virtual void loadModels() = 0;
    // Converts to engine audio and appends to the pending samples; recognises nothing.
    virtual void appendAudio(const platform::avfoundation::AVAudioPCMBuffer& buffer) = 0;
    // Recognises every complete chunk of pending samples.
    virtual void processBufferedAudio() = 0;
    // Recognises what is still pending and returns the text of the whole stream.
    virtual std::string finish() = 0;
    // Clears the per-stream state and keeps the models.
    virtual void reset() = 0;
    // Releases models and per-stream state; never fails.
    virtual void cleanup() noexcept = 0;
    virtual void setPartialTranscriptCallback(PartialTranscriptCallback callback) = 0;
    virtual std::string getPartialTranscript() const = 0;
};

class StreamingAsrTokenTimestampProvider {
public:
    virtual ~StreamingAsrTokenTimestampProvider() = default;
    // Start of each recognised token in ms since the stream began, in token order.
    virtual std::vector<std::int64_t> getTokenTimestampsMs() const = 0;
};

class StreamingAsrRawTokenProvider {
public:
    virtual ~StreamingAsrRawTokenProvider() = default;
    // The vocabulary piece of each recognised token, in token order.
    virtual std::vector<std::string> getRawTokenStrings() const = 0;
};

class StreamingAsrEouProvider {
public:
    virtual ~StreamingAsrEouProvider() = default;
    // Time in ms since the stream began of each confirmed end of utterance.
    virtual std::vector<std::int64_t> getEouTimestampsMs() const = 0;
};

}  // namespace vocalith
