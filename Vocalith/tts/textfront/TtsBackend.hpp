#pragma once
// The synthesis engines a caller can choose from; the package itself never switches on it.
namespace vocalith {

enum class TtsBackend { pocketTts, kokoroAne, styletts2, supertonic3, luxtts, neuTts, inflect, chatterbox, chatterboxNano };

}  // namespace vocalith
