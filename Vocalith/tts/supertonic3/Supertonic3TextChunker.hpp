#pragma once
// Cuts text into chunks of at most maxLen user-perceived characters at paragraph, sentence, comma
// and word boundaries, so that each chunk is one pass of the models.
#include <cstdint>
#include <string>
#include <vector>

namespace vocalith::Supertonic3TextChunker {

// Chunks in text order, trimmed and non-empty. Paragraphs are never merged; a single word longer
// than maxLen stays whole.
std::vector<std::string> chunk(const std::string& text, std::int64_t maxLen);

}  // namespace vocalith::Supertonic3TextChunker
