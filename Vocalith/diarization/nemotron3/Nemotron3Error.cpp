#include "diarization/nemotron3/Nemotron3Error.hpp"

namespace vocalith {

std::string Nemotron3Error::description(Case c, const std::string& m) {
    switch (c) {
        case Case::modelLoadFailed: return "Failed to load Nemotron 3 diarization model: " + m;
        case Case::inferenceFailed: return "Nemotron 3 diarization inference failed: " + m;
        case Case::invalidState: return "Invalid Nemotron 3 diarization state: " + m;
    }
    return {};
}

}  // namespace vocalith
