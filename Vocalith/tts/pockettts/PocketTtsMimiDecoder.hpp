#pragma once
// The Mimi decoder's streaming state and the one-frame decoding call that carries it along.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "coreml/MLMultiArray.hpp"
#include "tts/pockettts/PocketTtsMimiKeys.hpp"

namespace platform::coreml {
class MLModel;
class OutputName;
}

namespace vocalith::PocketTtsSynthesizer {

struct MimiState {
    std::map<std::string, platform::coreml::MLMultiArrayPtr> tensors;  // by state input name
};

// Zeros, or the pack's "constants_bin/mimi_init_state/<name>.bin" when it has exactly the right size.
MimiState loadMimiInitialState(const std::filesystem::path& packRoot, const PocketTtsMimiKeys& mimiKeys);

// Decodes one 32-value latent into 1920 samples and takes the new state over.
std::vector<float> runMimiDecoder(const std::vector<float>& latent, MimiState& state,
                                  const platform::coreml::MLModel& model, const PocketTtsMimiKeys& mimiKeys);

// The first `count` values of a model output as floats, through the checked reader; throws
// processingFailed when it holds fewer, holds integers or a value that is not finite.
std::vector<float> readFloatArray(const platform::coreml::MLMultiArrayPtr& array, std::int64_t count,
                                  const std::string& what);
// The same under a name made once, for the outputs every frame reads.
std::vector<float> readFloatArray(const platform::coreml::MLMultiArrayPtr& array, std::int64_t count,
                                  const platform::coreml::OutputName& name);

}  // namespace vocalith::PocketTtsSynthesizer
