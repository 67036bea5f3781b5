#pragma once
// Embeddings with known directions for the speaker database tests.
#include <chrono>
#include <cmath>
#include <vector>

#include "diarization/online/Speaker.hpp"

namespace speakertest {

// A 256-value unit vector pointing along axis `axis`.
inline std::vector<float> axis(std::size_t axis, std::size_t size = 256) {
    std::vector<float> v(size, 0.0f);
    v[axis % size] = 1.0f;
    return v;
}

// A unit vector at cosine distance `distance` from axis(0), in the plane of axis 0 and `toward`.
inline std::vector<float> atDistance(float distance, std::size_t toward = 1, std::size_t size = 256) {
    std::vector<float> v(size, 0.0f);
    const float cosine = 1.0f - distance;
    v[0] = cosine;
    v[toward] = std::sqrt(std::max(0.0f, 1.0f - cosine * cosine));
    return v;
}

inline vocalith::Date at(int seconds) { return vocalith::Date(std::chrono::seconds(1'700'000'000 + seconds)); }

inline vocalith::RawEmbedding raw(int seconds, std::size_t direction = 0) {
    return vocalith::RawEmbedding(vocalith::UUID::random(), axis(direction), at(seconds));
}

}  // namespace speakertest
