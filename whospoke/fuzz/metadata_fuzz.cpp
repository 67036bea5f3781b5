// The ONNX metadata reader on arbitrary model bytes: a key-value map or ChainError, and the checks
// of both model kinds accept or refuse whatever map it gives.
#include <cstddef>
#include <cstdint>
#include <span>

#include "error_chain.hpp"
#include "model_metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto metadata = whospoke::readOnnxMetadata(std::span<const std::uint8_t>(data, size));
        try {
            whospoke::checkSegmentationMetadata(metadata);
        } catch (const whospoke::ChainError&) {
        }
        try {
            whospoke::checkEmbeddingMetadata(metadata);
        } catch (const whospoke::ChainError&) {
        }
    } catch (const whospoke::ChainError&) {
    }
    return 0;
}
