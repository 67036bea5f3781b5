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

// The names the exports of the two families give the output the library reads (its first).
inline constexpr const char* kSegmentationOutput = "y";
inline constexpr const char* kEmbeddingOutput = "embs";
// The longest segmentation window the models may ask for, in seconds (real ones take 10).
inline constexpr std::int64_t kLongestWindowSeconds = 60;

// The metadata the library sizes its reads by, checked against the graph's first output: a
// float32 [N, output_dim] embedding "embs", float32 [N, frames, num_classes] segmentation scores
// "y" (frames a window as the receptive field's size and shift give them, when the graph fixes
// the count). Throw ChainError naming the field (or the output) that does not match.
void checkSegmentationOutputs(const std::map<std::string, std::string>& metadata,
                              const std::vector<OnnxOutput>& outputs);
void checkEmbeddingOutputs(const std::map<std::string, std::string>& metadata, const std::vector<OnnxOutput>& outputs);
// The same for the dimensions the segmentation model gave one window when it was run.
void checkMeasuredSegmentation(const std::map<std::string, std::string>& metadata,
                               const std::vector<std::int64_t>& dims);
// The samples of one segmentation window ("window_size", checked).
std::int64_t segmentationWindow(const std::map<std::string, std::string>& metadata);
// The samples of one segmentation frame ("receptive_field_shift", checked).
std::int64_t segmentationFrameShift(const std::map<std::string, std::string>& metadata);

// Reads a whole file; throws ChainError("failed to read <path>", system text).
std::vector<std::uint8_t> readWholeFile(const std::string& path);

}  // namespace whospoke
