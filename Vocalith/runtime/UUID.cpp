#include "runtime/UUID.hpp"

#include <cstdio>
#include <mutex>
#include <random>

namespace vocalith {

UUID::UUID() {
    static std::mutex mutex;
    static std::mt19937_64 rng{std::random_device{}()};
    {
        std::lock_guard<std::mutex> lock(mutex);
        hi_ = rng();
        lo_ = rng();
    }
    hi_ = (hi_ & ~0xF000ull) | 0x4000ull;           // version 4
    lo_ = (lo_ & ~(3ull << 62)) | (2ull << 62);      // RFC 4122 variant
}

std::string UUID::uuidString() const {
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", unsigned(hi_ >> 32), unsigned((hi_ >> 16) & 0xFFFF),
                  unsigned(hi_ & 0xFFFF), unsigned(lo_ >> 48), static_cast<unsigned long long>(lo_ & 0xFFFFFFFFFFFFull));
    return text;
}

}  // namespace vocalith
