#pragma once
// Token id to SentencePiece piece, the form every recognizer's vocabulary takes in memory.
#include <string>
#include <unordered_map>

namespace vocalith {

using Vocabulary = std::unordered_map<int, std::string>;

}  // namespace vocalith
