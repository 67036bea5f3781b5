#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine_state.hpp"

namespace whospoke {

// One embedding of `samples` (at the diarizer's rate), rounded to 5 decimals; none when the slice
// is too short for the extractor. Values that are not finite, have no direction or overflow in
// single precision are the model's failure at any call: ChainError naming the embedding model.
std::optional<std::vector<float>> embed_slice(const EngineState& state, const Extractor& extractor,
                                              std::span<const float> samples);

// What makes the model's embedding `values` unusable ("its embeddings have no direction ..."), or none.
std::optional<std::string> embeddingFault(std::span<const float> values);

// Fills the voice-print slot once: finds or writes the normalized model copy and creates the
// extractor on it. The slot then holds the extractor or the failure text for good.
void ensure_voice_print_extractor(EngineState& state);

// The 39 bytes that add feature_normalize_type = global-mean to a serialized ModelProto.
std::span<const std::uint8_t> cmnMetadataEntry();

// "<stem>-<hash>.cmn.onnx" for the model at `modelPath` with contents `model`.
std::string cmnCopyName(const std::string& modelPath, std::span<const std::uint8_t> model);

// The folders that may hold the copy, in order: the per-user cache folder, then a per-user folder
// in the temporary folder. Each is created 0700 when missing and used only when it is a real
// directory of ours that nobody else can write.
std::vector<std::string> cmnCopyFolders();

// Exposed for tests: rounds to 5 decimals with halves away from zero, in single precision.
float roundTo5(float value);

}  // namespace whospoke
