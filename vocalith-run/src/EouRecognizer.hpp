#pragma once
// What vocalith-run needs of the end-of-utterance streaming recognizer: callbacks for partial
// transcripts and ends of utterance, loading one chunk-size model folder, feeding 16 kHz mono
// audio, finishing and resetting a stream. The package's recognizer is adapted to this interface;
// tests drive the program with a deterministic one of their own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coreml/MLModelConfiguration.hpp"
#include "streaming/StreamingChunkSize.hpp"

namespace vocalith_run {

// The package's chunk sizes: the folder names and the models are the same ones.
using StreamingChunkSize = vocalith::StreamingChunkSize;

// 160 and 1280 pick their own model; every other value the 320 ms one. milliseconds() gives the
// nominal size (320 for ms320, whose windows are 630 ms long).
StreamingChunkSize chunkSizeForMilliseconds(std::int64_t chunkMs);
int milliseconds(StreamingChunkSize size);
// "160ms", "320ms", "1280ms".
std::string_view folderName(StreamingChunkSize size);

class EouStreamRecognizer {
public:
    using TextCallback = std::function<void(const std::string&)>;
    virtual ~EouStreamRecognizer() = default;

    // Called from the recognizer's own thread while it decodes; must not block.
    virtual void setPartialCallback(TextCallback callback) = 0;
    virtual void setEouCallback(TextCallback callback) = 0;
    // Throws when a file is missing or a model fails to load.
    virtual void loadModels(const std::filesystem::path& chunkFolder) = 0;
    // Appends 16 kHz mono samples and decodes every complete chunk; what it recognised arrives
    // through the callbacks.
    virtual void process(const std::vector<float>& samples) = 0;
    // The text of everything decoded since the last reset or finish.
    virtual std::string getPartialTranscript() = 0;
    // Pads the remainder to a whole chunk, decodes it and returns the stream's text.
    virtual std::string finish() = 0;
    virtual void reset() = 0;
};

// Silence after speech that ends an utterance, for every stream the program opens.
inline constexpr int kEouDebounceMs = 1280;

using EouRecognizerFactory = std::function<std::unique_ptr<EouStreamRecognizer>(
    const platform::coreml::MLModelConfiguration& configuration, StreamingChunkSize chunkSize, int eouDebounceMs,
    bool debugFeatures)>;

}  // namespace vocalith_run
