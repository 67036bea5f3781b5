#pragma once
// A deterministic end-of-utterance recognizer for tests. Its "model folder" holds "vocab.json" (a
// JSON array of words); a file "finish-fails" there makes finish() throw. Audio is cut into chunks
// of the chunk size; each chunk whose mean magnitude is at least 0.01 decodes to the word
// vocab[floor(mean * 1000) % size], reported through the partial callback as the running
// utterance; quiet chunks lasting the debounce end the utterance (eou callback). A chunk holding
// a full-scale negative sample (-1.0) fails. finish() pads to a whole chunk and returns all text.
#include <string>
#include <vector>

#include "EouRecognizer.hpp"

namespace vocalith_run::testing {

class ScriptedEouRecognizer final : public EouStreamRecognizer {
public:
    ScriptedEouRecognizer(StreamingChunkSize chunkSize, int eouDebounceMs);

    void setPartialCallback(TextCallback callback) override { partial_ = std::move(callback); }
    void setEouCallback(TextCallback callback) override { eou_ = std::move(callback); }
    void loadModels(const std::filesystem::path& chunkFolder) override;
    void process(const std::vector<float>& samples) override;
    std::string getPartialTranscript() override { return joined(); }
    std::string finish() override;
    void reset() override;

private:
    void decodeChunk(const float* chunk);
    std::string joined() const;

    int chunkMs_;
    std::size_t chunkSamples_;
    int eouDebounceMs_;
    TextCallback partial_;
    TextCallback eou_;
    std::vector<std::string> vocab_;
    bool finishFails_ = false;
    std::vector<float> buffer_;
    std::vector<std::string> committed_;
    std::vector<std::string> utterance_;
    int quietMs_ = 0;
};

EouRecognizerFactory scriptedEouFactory();

}  // namespace vocalith_run::testing
