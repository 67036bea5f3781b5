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

// Reads a whole file; throws ChainError("failed to read <path>", system text).
std::vector<std::uint8_t> readWholeFile(const std::string& path);

}  // namespace whospoke
