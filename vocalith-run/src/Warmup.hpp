#pragma once
// Warm-up: every model the daemon keeps runs once on throw-away audio before it is used, so that
// the first real request does not pay for set-up. Nothing here throws; start-up ignores the
// outcome, while the "warmup" and "load-eou" commands report it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EouRecognizer.hpp"

namespace vocalith {
class AsrManager;
}

namespace vocalith_run {

class EouState;
class MandarinCtcManager;

// Independent uniform samples in [-0.0001, 0.0001].
std::vector<float> warmupNoise(std::size_t count);

// 1.5 s of faint noise through the batch recognizer with a fresh 2-layer decoder state. Returns
// the failure's description when the model could not run.
std::optional<std::string> warmupAsr(vocalith::AsrManager& manager);
// 24000 samples of faint noise through the Mandarin recognizer; the failure as above.
std::optional<std::string> warmupCtcZh(MandarinCtcManager& manager);
// One second of silence processed and finished, then a reset.
void warmupStreaming(EouStreamRecognizer& manager);

// Loads the 320 ms model of an end-of-utterance root, warms it and installs the root with that
// recognizer in the pool. A missing folder or a failed load leaves the state untouched and
// returns false, with why in `failure` when one is given.
bool loadEouWarmup(EouState& eouState, const std::string& dirPath, bool verbose,
                   const EouRecognizerFactory& makeRecognizer, std::string* failure = nullptr);

}  // namespace vocalith_run

namespace vocalith_run {

struct Command;

// "warmup", "load-eou" and "unload-eou".
void warmupCommand(const Command& command);
void loadEouCommand(const Command& command);
void unloadEouCommand(const Command& command);

}  // namespace vocalith_run
