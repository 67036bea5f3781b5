#pragma once
// The multilingual recognizer's speculative path over a chunk: one prediction-network step scores
// a window of K frames at once with the batched joint, so a window of blanks costs one call. Only
// the first frame of a window that holds a token is decoded further, its other symbols one step at
// a time, and the next window begins after it.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "coreml/MLMultiArray.hpp"
#include "coreml/ModelOutput.hpp"

namespace vocalith {

struct NemotronMultilingualModels;
struct NemotronMultilingualStreamState;
class NemotronMultilingualTokenLoop;

class NemotronMultilingualSpeculativeDecode {
public:
    using Values = platform::coreml::OutputValues<float>;

    // Whether the path is taken: the batched joint and the bare decoder are loaded, the encoder gave
    // its projection (`withProjection`) and the environment does not turn the path off.
    static bool applies(const NemotronMultilingualModels& models, bool withProjection);

    // A search of `stream`'s chunk that takes its tokens through `loop`.
    NemotronMultilingualSpeculativeDecode(NemotronMultilingualStreamState& stream, NemotronMultilingualTokenLoop& loop)
        : stream_(stream), loop_(loop) {}
    // Every frame of the chunk: `encoded` [1, D, T], `encoderProj` its checked [1, >= T, 640] projection.
    void run(const Values& encoded, const Values& encoderProj, std::int64_t frames);

private:
    // The first (frame in the window, token) of the `window` frames from `first` that is not the
    // blank against one prediction-network step, or none.
    std::optional<std::pair<std::int64_t, std::int64_t>> scoreWindow(
        std::span<const float> proj, std::int64_t first, std::int64_t window,
        const platform::coreml::MLMultiArrayPtr& decoderStep);
    // The greedy choice on one frame's row of scores, with the vocabulary's boosts when one is set.
    std::int64_t bestInRow(std::span<const float> row, std::int64_t blank) const;

    NemotronMultilingualStreamState& stream_;
    NemotronMultilingualTokenLoop& loop_;
};

}  // namespace vocalith
