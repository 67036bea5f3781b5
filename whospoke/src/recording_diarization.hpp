#pragma once
// Diarization of a whole recording in bounded windows. The library holds state for every pair of
// its speaker embeddings, so a recording longer than one window is handed to it a window at a
// time, and the windows' speakers are joined by their voice prints; a recording that fits one
// window is the library's own result. Either way the speakers are numbered alike (compactSpeakers).
#include <cstddef>
#include <optional>

#include "recording_reader.hpp"
#include "diarization.hpp"
#include "engine_state.hpp"

namespace whospoke {

// Seconds of audio the library gets at once.
inline constexpr double kWindowSeconds = 600.0;

struct RecordingDiarization {
    DiarizationRun run;
    std::size_t samples = 0;  // of the whole recording, at the diarizer's rate
};

// Reads `audio` from where it stands to its end and diarizes it with `clustering`; nullopt when the
// library returns nothing for a window. Throws ChainError (the audio's errors).
std::optional<RecordingDiarization> diarizeRecording(EngineState& state, RecordingReader& audio,
                                                     const SherpaOnnxFastClusteringConfig& clustering);

}  // namespace whospoke
