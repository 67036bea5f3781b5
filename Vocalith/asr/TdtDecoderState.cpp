#include "asr/TdtDecoderState.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "asr/ASRConstants.hpp"
#include "asr/ASRError.hpp"
#include "runtime/ANEMemoryUtils.hpp"
#include "runtime/MLArrayExtensions.hpp"

namespace vocalith {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

TdtDecoderState::TdtDecoderState(int decoderLayers) {
    const platform::coreml::Shape shape{decoderLayers, 1, ASRConstants::decoderHiddenSize};
    hiddenState = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
    cellState = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
    resetData(*hiddenState, 0);
    resetData(*cellState, 0);
}

TdtDecoderState TdtDecoderState::make(int decoderLayers) {
    try {
        return TdtDecoderState(decoderLayers);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to allocate decoder state: %s\n", e.what());
        std::fflush(stderr);
        std::abort();
    }
}

TdtDecoderState TdtDecoderState::copying(const TdtDecoderState& other) {
    TdtDecoderState copy;
    copy.hiddenState = MLMultiArray::make(other.hiddenState->shape(), MLMultiArrayDataType::float32);
    copy.cellState = MLMultiArray::make(other.cellState->shape(), MLMultiArrayDataType::float32);
    // The state arrays are the prediction network's last h_out and c_out.
    try {
        static const platform::coreml::OutputName hName("Decoder", "h_out");
        static const platform::coreml::OutputName cName("Decoder", "c_out");
        copyData(*copy.hiddenState, platform::coreml::ModelOutput(other.hiddenState, hName));
        copyData(*copy.cellState, platform::coreml::ModelOutput(other.cellState, cName));
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
    copy.lastToken = other.lastToken;
    copy.timeJump = other.timeJump;
    return copy;
}

void TdtDecoderState::update(const platform::coreml::MLFeatureProvider& output) {
    if (auto h = output.multiArrayValue("h_out")) hiddenState = std::move(h);
    if (auto c = output.multiArrayValue("c_out")) cellState = std::move(c);
}

int TdtDecoderState::layerCount() const {
    return hiddenState && !hiddenState->shape().empty() ? static_cast<int>(hiddenState->shape()[0]) : 0;
}

int TdtDurationMapping::mapDurationBin(int index, const std::vector<int>& durationBins) {
    if (index < 0 || static_cast<std::size_t>(index) >= durationBins.size()) {
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(index));
    }
    return durationBins[static_cast<std::size_t>(index)];
}

}  // namespace vocalith
