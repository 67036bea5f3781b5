#pragma once
#include <string>
#include <vector>

#include "sherpa_onnx.h"

namespace whospoke {

// The WAV file at `path` as mono samples at the diarizer's sample rate; never empty. Throws ChainError.
std::vector<float> load_audio(const SherpaOnnxOfflineSpeakerDiarization* diarizer, const std::string& path);

// Mono samples at `fileRate` converted to `targetRate` with the library's linear resampler.
std::vector<float> resample(const std::vector<float>& samples, int fileRate, int targetRate);

}  // namespace whospoke
