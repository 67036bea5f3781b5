#pragma once
// The multilingual recognizer's greedy token loop over a chunk's encoder frames: on each frame up
// to ten decode steps, on whichever per-frame decoder and joint models are loaded, until the blank.
// Each token found goes into the transcript with its time and moves the search on from it.
#include <cstdint>
#include <vector>

#include "coreml/MLMultiArray.hpp"
#include "coreml/ModelOutput.hpp"

namespace vocalith {

struct NemotronMultilingualStreamState;

// Where the search stands: the last token and the prediction network's states after it.
struct NemotronDecoderPosition {
    std::int32_t token;
    platform::coreml::MLMultiArrayPtr h, c;
};

class NemotronMultilingualTokenLoop {
public:
    using Values = platform::coreml::OutputValues<float>;
    static constexpr int kMaxSymbolsPerFrame = 10;

    // One decode step on a frame: the token and the states after it.
    struct Step {
        std::int64_t token;
        platform::coreml::MLMultiArrayPtr h, c;
        // The model's names of the states, for the check when they are taken.
        const platform::coreml::OutputName* hName = nullptr;
        const platform::coreml::OutputName* cName = nullptr;
    };
    // What a frame's steps read: its column of the encoder's output, and its projection when the
    // fused model that takes it is loaded.
    struct FrameInputs {
        platform::coreml::MLMultiArrayPtr step, projStep;
    };

    // A search of `stream`'s chunk from `position`, which it moves on; the tokens it finds are
    // appended to `newTokens`.
    NemotronMultilingualTokenLoop(NemotronMultilingualStreamState& stream, NemotronDecoderPosition& position,
                                  std::vector<int>& newTokens)
        : stream_(stream), position_(position), newTokens_(newTokens) {}

    // Every frame of the chunk: `encoded` [1, D, T], `encoderProj` [1, >= T, 640] when a path reads it.
    void decodeFrames(const Values& encoded, const Values* encoderProj, std::int64_t frames);
    FrameInputs frameInputs(const Values& encoded, const Values* encoderProj, std::int64_t frame) const;
    // One step from the position. `noPrealloc`: token inputs made anew rather than the models'
    // buffers; `drain`: the steps after a token the speculative path found on the frame.
    Step step(const FrameInputs& frame, bool noPrealloc, bool drain);
    // `token` found on `frame` of the chunk, with the states after it: into the transcript, and the
    // search moved on from it.
    void take(std::int64_t token, std::int64_t frame, const platform::coreml::MLMultiArrayPtr& h,
              const platform::coreml::OutputName& hName, const platform::coreml::MLMultiArrayPtr& c,
              const platform::coreml::OutputName& cName);
    const NemotronDecoderPosition& position() const { return position_; }

private:
    void emit(int token, std::int64_t frameInChunk);

    NemotronMultilingualStreamState& stream_;
    NemotronDecoderPosition& position_;
    std::vector<int>& newTokens_;
};

}  // namespace vocalith
