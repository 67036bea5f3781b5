#pragma once
// The custom metadata of an ONNX model (ModelProto.metadata_props), read straight from the
// protocol-buffer bytes, and the checks that sherpa-onnx would otherwise answer by ending the
// process.
#include <cstdint>
#include <map>
#include <vector>
#include <span>
#include <string>

namespace whospoke {

// Later entries replace earlier ones with the same key, as ONNX Runtime merges them.
// Throws ChainError when the bytes are not a well-formed model.
std::map<std::string, std::string> readOnnxMetadata(std::span<const std::uint8_t> model);

// Throw ChainError naming the first key that is missing or unusable.
void checkSegmentationMetadata(const std::map<std::string, std::string>& metadata);
void checkEmbeddingMetadata(const std::map<std::string, std::string>& metadata);

// One output of the model's graph as declared: the ONNX element type number (1 is float32) and
// the dimensions, -1 for a dynamic one.
struct OnnxOutput {
    std::string name;
    std::int32_t elementType = 0;
    std::vector<std::int64_t> dims;
};
// Throws ChainError when the bytes are not a well-formed model.
std::vector<OnnxOutput> readOnnxOutputs(std::span<const std::uint8_t> model);

// The metadata the library sizes its reads by, checked against the graph's first output: a
// float32 [N, output_dim] embedding, float32 [N, frames, num_classes] segmentation scores. Throw
// ChainError naming the field (or the output) that does not match.
void checkSegmentationOutputs(const std::map<std::string, std::string>& metadata, const std::vector<OnnxOutput>& outputs);
void checkEmbeddingOutputs(const std::map<std::string, std::string>& metadata, const std::vector<OnnxOutput>& outputs);

// Reads a whole file; throws ChainError("failed to read <path>", system text).
std::vector<std::uint8_t> readWholeFile(const std::string& path);

}  // namespace whospoke
