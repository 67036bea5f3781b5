#include "StreamAgePaths.hpp"

#include <algorithm>

#include "avfoundation/AVAudioFormat.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"

namespace streamage {

std::shared_ptr<platform::avfoundation::AVAudioPCMBuffer> pcmBuffer(std::span<const float> samples) {
    using namespace platform::avfoundation;
    const auto format = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false);
    auto b = AVAudioPCMBuffer::make(*format, static_cast<AVAudioFrameCount>(samples.size()));
    std::copy(samples.begin(), samples.end(), b->floatChannelData()[0]);
    b->setFrameLength(static_cast<AVAudioFrameCount>(samples.size()));
    return b;
}

const Paths& paths() {
    static const Paths all = [] {
        Paths p;
        addNemotronPaths(p);
        addParakeetPaths(p);
        addDiarizationPaths(p);
        return p;
    }();
    return all;
}

}  // namespace streamage
