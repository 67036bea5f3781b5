#pragma once
// The non-model constants of a language pack.
#include <optional>
#include <vector>

#include "tts/pockettts/SentencePieceTokenizer.hpp"

namespace vocalith {

struct PocketTtsConstantsBundle {
    std::vector<float> bosEmbedding;    // exactly latentDim (32) values
    std::vector<float> textEmbedTable;  // rows of 1024, row t is token id t
    SentencePieceTokenizer tokenizer;
    std::optional<std::vector<float>> bosBeforeVoice;  // one 1024-value row, when the pack has it
};

}  // namespace vocalith
