#pragma once
// A recognizer's vocabulary read with Tokenizer while its models load: a file that is not a
// vocabulary (not JSON, too deep, a key twice, a piece of another type) or cannot be read is the
// recognizer's own load failure, ASRError processingFailed with the reader's text, which names the
// file. A fault of the content marks it as a damaged cached file, so that a hub load fetches it again.
#include <utility>

#include "asr/ASRError.hpp"
#include "asr/Tokenizer.hpp"
#include "models/CacheFault.hpp"

namespace vocalith {

template <class Load>
auto loadRecognizerVocabulary(Load&& load) -> decltype(std::forward<Load>(load)()) {
    try {
        return std::forward<Load>(load)();
    } catch (const TokenizerError& e) {
        if (e.kind() == TokenizerError::Kind::fileUnreadable) throw ASRError::processingFailed(e.what());
        throwDamagedCacheFile(ASRError::processingFailed(e.what()));
    }
}

}  // namespace vocalith
