#pragma once
// One token sequence plus a reference mel to 24 kHz audio through the eight stage models, with the
// glue arithmetic between them. Keeps no state between calls, so calls may overlap.
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/AppLogger.hpp"

namespace vocalith {

class StyleTTS2ModelStore;

class StyleTTS2Synthesizer {
public:
    explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

    // tokenIds: at least one id (normally the pad first); referenceMel: 80 x frames, band-major.
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                  std::int64_t referenceMelFrames, float alpha, float beta,
                                  std::uint64_t noiseSeed) const;

private:
    AppLogger logger_;
    std::shared_ptr<StyleTTS2ModelStore> store_;
};

}  // namespace vocalith
