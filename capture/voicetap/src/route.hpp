#pragma once
// Output-route policy: whether an output can be heard by the microphone, how the route is described,
// and whether to capture through voice processing. Also the command line.
#include "coreaudio/OutputRoute.hpp"

#include <optional>
#include <string>
#include <vector>

namespace voicetap {

// Transport unknown or unreadable counts as a loudspeaker.
bool hasAcousticEchoPath(const std::optional<coreaudio::OutputRouteInfo>& route);
// "<name> (speaker)" or "<name> (headset)".
std::string routeDescription(const std::string& name, bool echoPath);
// "off": never; "on": always; anything else: by the echo path. Exact, case-sensitive.
bool shouldEnableVoiceProcessing(const std::string& aecMode, bool echoPath);

struct Options {
    long long sampleRate = 16000;             // OUTPUT_SAMPLE_RATE
    std::optional<std::string> requestedMic;  // REQUESTED_MIC
    std::string aecMode = "auto";             // AEC_MODE
};
Options parseOptions(const std::vector<std::string>& args);
// Why the output rate cannot be produced, or nothing when it can.
std::optional<std::string> unsupportedRate(long long rate);

}  // namespace voicetap
