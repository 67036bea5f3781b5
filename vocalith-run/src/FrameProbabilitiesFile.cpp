#include "FrameProbabilitiesFile.hpp"

#include <cstring>

namespace vocalith_run {

// Only this file's own abandoned temporaries go: the folder may be shared (a temporary folder).
std::error_code FrameProbabilitiesFile::open(const std::string& path) { return file_.open(path, 0644); }

std::error_code FrameProbabilitiesFile::add(std::span<const float> probs) {
    bytes_.resize(probs.size() * 4);
    for (std::size_t i = 0; i < probs.size(); ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &probs[i], 4);
        for (int b = 0; b < 4; ++b) bytes_[4 * i + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    return file_.write(bytes_);
}

}  // namespace vocalith_run
