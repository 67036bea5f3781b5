#pragma once
// Drives the state path's shared model state: the key/value cache lives inside it as half
// precision, the program sends conditioning rows or one latent and gets the next latent back.
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tts/pockettts/PocketTtsStateModels.hpp"
#include "tts/pockettts/PocketTtsVoiceCacheSnapshot.hpp"

namespace vocalith {

class PocketTtsStateEngine {
public:
    static constexpr std::int64_t bufferCount = 512 * 16 * 64;  // positions x heads x head dim
    static constexpr std::int64_t prefillWindow = 256;

    struct Fp16Snapshot {
        std::vector<std::vector<std::uint16_t>> kBuffers;  // per layer, half bits, row-major
        std::vector<std::vector<std::uint16_t>> vBuffers;
        float position = 0.0f;
    };

    class StateError : public std::runtime_error {
    public:
        enum class Case { stateBufferMismatch, unsupportedStateLayout, missingOutput };
        static StateError stateBufferMismatch(std::string name, std::int64_t expected, std::int64_t actual);
        static StateError unsupportedStateLayout(std::string name);
        static StateError missingOutput(std::string name);
        Case errorCase() const { return case_; }
        const std::string& name() const { return name_; }
        std::int64_t expected() const { return expected_; }
        std::int64_t actual() const { return actual_; }

    private:
        StateError(Case c, std::string name, std::int64_t expected, std::int64_t actual);
        Case case_;
        std::string name_;
        std::int64_t expected_;
        std::int64_t actual_;
    };

    PocketTtsStateEngine(PocketTtsStateModels models, int layers);

    void resetToZero();
    void reset(const Fp16Snapshot& snapshot);
    Fp16Snapshot captureSnapshot();
    void prefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount);
    // The frame's latent (32 values) and its end-of-speech logit.
    std::pair<std::vector<float>, float> generateFrame(const std::vector<float>& sequence,
                                                       const std::vector<float>& noise);

    float position() const;
    int layers() const { return layers_; }

    static Fp16Snapshot fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers);

private:
    std::int64_t wholePosition() const;
    void writeStateBuffer(const std::vector<std::uint16_t>& values, const std::string& name);
    std::vector<std::uint16_t> readStateBuffer(const std::string& name);

    PocketTtsStateModels models_;
    std::shared_ptr<PocketTtsModelState> state_;
    int layers_;
    float position_ = 0.0f;
    mutable std::recursive_mutex mutex_;
};

}  // namespace vocalith
