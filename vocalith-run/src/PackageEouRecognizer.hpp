#pragma once
// The package's end-of-utterance recognizer behind vocalith-run's interface.
#include <memory>

#include "EouRecognizer.hpp"

namespace vocalith_run {

// Creates the recognizer for one chunk size; loads nothing yet and never fails.
std::unique_ptr<EouStreamRecognizer> makePackageEouRecognizer(
    const platform::coreml::MLModelConfiguration& configuration, StreamingChunkSize chunkSize, int eouDebounceMs,
    bool debugFeatures);

}  // namespace vocalith_run
