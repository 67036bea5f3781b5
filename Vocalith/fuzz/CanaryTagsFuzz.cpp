// Canary's decoded text carries the model's control tags ("<|en|>", "<|pnc|>" ...); the model's
// vocabulary decides the pieces, so any bytes come in: the tags go, nothing else grows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "recognizers/CanaryManager.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string clean = vocalith::CanaryManager::withoutTags(text);
    if (clean.size() > text.size()) std::abort();
    return 0;
}
