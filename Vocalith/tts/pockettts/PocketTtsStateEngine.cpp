#include "tts/pockettts/PocketTtsStateEngine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "coreml/Float16.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/ModelOutput.hpp"
#include "tts/pockettts/PocketTtsMimiDecoder.hpp"
#include "tts/pockettts/PocketTTSError.hpp"
#include "tts/pockettts/PocketTtsConstants.hpp"
#include "tts/pockettts/PocketTtsKVCache.hpp"

namespace vocalith {

namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;
using Shape = std::vector<std::int64_t>;

constexpr std::int64_t dim = PocketTtsConstants::embeddingDim;
constexpr std::int64_t latentDim = PocketTtsConstants::latentDim;

std::string keyName(int layer) { return "k_cache" + std::to_string(layer); }
std::string valueName(int layer) { return "v_cache" + std::to_string(layer); }

void validateBuffer(const MLMultiArray& array, const std::string& name, std::int64_t expectedCount) {
    if (array.dataType() != MLMultiArrayDataType::float16)
        throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
    if (array.count() != expectedCount)
        throw PocketTtsStateEngine::StateError::stateBufferMismatch(name, expectedCount, array.count());
}

bool isContiguous(const Shape& shape, const Shape& strides) {
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        if (strides[i] != expected) return false;
        expected *= shape[i];
    }
    return true;
}

// Row-major visit of a four-dimensional strided buffer: body(storage offset, linear index).
template <typename Body>
void stridedVisit(const Shape& shape, const Shape& strides, const std::string& name, Body&& body) {
    if (shape.size() != 4 || strides.size() != 4)
        throw PocketTTSError::processingFailed("PocketTTS state buffer " + name +
                                               " has a non-contiguous layout that is not four-dimensional");
    std::int64_t linear = 0;
    for (std::int64_t i0 = 0; i0 < shape[0]; ++i0)
        for (std::int64_t i1 = 0; i1 < shape[1]; ++i1)
            for (std::int64_t i2 = 0; i2 < shape[2]; ++i2)
                for (std::int64_t i3 = 0; i3 < shape[3]; ++i3)
                    body(i0 * strides[0] + i1 * strides[1] + i2 * strides[2] + i3 * strides[3], linear++);
}

MLMultiArrayPtr floatArray(const Shape& shape) {
    auto array = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
    std::fill_n(array->mutableData<float>(), array->count(), 0.0f);
    return array;
}

MLMultiArrayPtr scalar(float value) {
    auto array = floatArray({1});
    array->mutableData<float>()[0] = value;
    return array;
}

// The position the prefill model hands back: a whole number, or the cache cannot be indexed by it.
float newPosition(const MLMultiArrayPtr& array) {
    try {
        static const platform::coreml::OutputName name("PocketTTS", "new_position");
        const platform::coreml::ModelOutput out(array, name);
        return static_cast<float>(out.checkedCount(out.number(), std::int64_t{1} << 24, "new_position"));
    } catch (const platform::coreml::ModelOutputError& e) {
        throw PocketTTSError::processingFailed(e.what());
    }
}

std::vector<float> readFloats(const MLMultiArrayPtr& array, std::int64_t count, const platform::coreml::OutputName& what) {
    if (array->count() < count)
        throw PocketTTSError::processingFailed("PocketTTS state model output holds " + std::to_string(array->count()) +
                                               " values, expected " + std::to_string(count));
    return PocketTtsSynthesizer::readFloatArray(array, count, what);
}

}  // namespace

PocketTtsStateEngine::StateError::StateError(Case c, std::string name, std::int64_t expected, std::int64_t actual)
    : std::runtime_error("PocketTtsStateEngine.StateError"), case_(c), name_(std::move(name)), expected_(expected),
      actual_(actual) {}
PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::stateBufferMismatch(std::string name,
                                                                                       std::int64_t expected,
                                                                                       std::int64_t actual) {
    return {Case::stateBufferMismatch, std::move(name), expected, actual};
}
PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::unsupportedStateLayout(std::string name) {
    return {Case::unsupportedStateLayout, std::move(name), 0, 0};
}
PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::missingOutput(std::string name) {
    return {Case::missingOutput, std::move(name), 0, 0};
}

PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, int layers)
    : models_(std::move(models)), state_(models_.generate->makeState()), layers_(layers) {}

float PocketTtsStateEngine::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

std::int64_t PocketTtsStateEngine::wholePosition() const {
    try {
        return platform::coreml::checkedCount(position_, std::int64_t{1} << 53, "state position");
    } catch (const platform::coreml::ModelOutputError&) {
        throw PocketTTSError::processingFailed("PocketTTS state position is not a whole number");
    }
}

void PocketTtsStateEngine::writeStateBuffer(const std::vector<std::uint16_t>& values, const std::string& name) {
    state_->withBuffer(name, [&](MLMultiArray& array) {
        validateBuffer(array, name, static_cast<std::int64_t>(values.size()));
        auto* halves = array.mutableData<std::uint16_t>();
        if (isContiguous(array.shape(), array.strides())) {
            std::memcpy(halves, values.data(), values.size() * 2);
        } else {
            stridedVisit(array.shape(), array.strides(), name,
                         [&](std::int64_t at, std::int64_t i) { halves[at] = values[static_cast<std::size_t>(i)]; });
        }
    });
}

std::vector<std::uint16_t> PocketTtsStateEngine::readStateBuffer(const std::string& name) {
    std::vector<std::uint16_t> out;
    state_->withBuffer(name, [&](MLMultiArray& array) {
        validateBuffer(array, name, array.count());
        // The model wrote this buffer: it is read through the checked reader like any output. Half
        // values survive the round trip through float unchanged.
        try {
            const auto values = platform::coreml::ModelOutput(array, "PocketTTS", name).values<float>();
            const auto floats = values.contiguous();
            out.resize(floats.size());
            for (std::size_t i = 0; i < floats.size(); ++i) out[i] = platform::coreml::floatToHalf(floats[i]);
        } catch (const platform::coreml::ModelOutputError& e) {
            throw PocketTTSError::processingFailed(e.what());
        }
    });
    return out;
}

void PocketTtsStateEngine::resetToZero() {
    std::lock_guard lock(mutex_);
    const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(bufferCount), 0);
    for (int i = 0; i < layers_; ++i) {
        writeStateBuffer(zeros, keyName(i));
        writeStateBuffer(zeros, valueName(i));
    }
    position_ = 0.0f;
}

void PocketTtsStateEngine::reset(const Fp16Snapshot& snapshot) {
    std::lock_guard lock(mutex_);
    if (static_cast<int>(snapshot.kBuffers.size()) < layers_ || static_cast<int>(snapshot.vBuffers.size()) < layers_)
        throw PocketTTSError::processingFailed("PocketTTS state snapshot holds fewer layers than the model");
    for (int i = 0; i < layers_; ++i) {
        writeStateBuffer(snapshot.kBuffers[static_cast<std::size_t>(i)], keyName(i));
        writeStateBuffer(snapshot.vBuffers[static_cast<std::size_t>(i)], valueName(i));
    }
    position_ = snapshot.position;
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::captureSnapshot() {
    std::lock_guard lock(mutex_);
    Fp16Snapshot snapshot;
    for (int i = 0; i < layers_; ++i) {
        snapshot.kBuffers.push_back(readStateBuffer(keyName(i)));
        snapshot.vBuffers.push_back(readStateBuffer(valueName(i)));
    }
    snapshot.position = position_;
    return snapshot;
}

void PocketTtsStateEngine::prefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount) {
    std::lock_guard lock(mutex_);
    if (tokenCount < 1) return;
    PocketTtsSynthesizer::validateKVCacheCapacity(wholePosition(), tokenCount);
    const auto available = static_cast<std::int64_t>(flatConditioning.size());
    for (std::int64_t offset = 0; offset < tokenCount;) {
        const std::int64_t n = std::min(tokenCount - offset, prefillWindow);
        auto conditioning = floatArray({1, prefillWindow, dim});
        const std::int64_t from = std::min(offset * dim, available);
        const std::int64_t copy = std::min(n * dim, available - from);
        std::copy(flatConditioning.begin() + from, flatConditioning.begin() + from + copy,
                  conditioning->mutableData<float>());
        const platform::coreml::MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArrayPtr>{
            {"conditioning", conditioning}, {"valid_len", scalar(static_cast<float>(n))}, {"position", scalar(position_)}});
        const auto outputs = models_.prefill->prediction(input, *state_);
        const auto next = outputs->multiArrayValue("new_position");
        position_ = next && next->count() >= 1 ? newPosition(next) : position_ + static_cast<float>(n);
        offset += n;
    }
}

std::pair<std::vector<float>, float> PocketTtsStateEngine::generateFrame(const std::vector<float>& sequence,
                                                                         const std::vector<float>& noise) {
    std::lock_guard lock(mutex_);
    PocketTtsSynthesizer::validateKVCacheCapacity(wholePosition(), 1);
    auto seq = floatArray({1, 1, latentDim});
    std::copy_n(sequence.begin(), std::min<std::size_t>(sequence.size(), latentDim), seq->mutableData<float>());
    auto init = floatArray({1, latentDim});
    std::copy_n(noise.begin(), std::min<std::size_t>(noise.size(), latentDim), init->mutableData<float>());
    const platform::coreml::MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArrayPtr>{
        {"sequence", seq}, {"latent_init", init}, {"position", scalar(position_)}});
    const auto outputs = models_.generate->prediction(input, *state_);
    const auto latent = outputs->multiArrayValue("latent_final");
    if (!latent) throw StateError::missingOutput("latent_final");
    const auto eos = outputs->multiArrayValue("is_eos");
    if (!eos) throw StateError::missingOutput("is_eos");
    static const platform::coreml::OutputName latentName("PocketTTS", "latent_final");
    static const platform::coreml::OutputName eosName("PocketTTS", "is_eos");
    auto values = readFloats(latent, latentDim, latentName);
    const float logit = readFloats(eos, 1, eosName).front();
    position_ += 1.0f;
    return {std::move(values), logit};
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot,
                                                                      int layers) {
    if (static_cast<int>(snapshot.layers.size()) != layers)
        throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(snapshot.layers.size()) +
                                               " != model layer count " + std::to_string(layers));
    const std::int64_t seqLen = snapshot.cacheSeqLen;
    if (seqLen > PocketTtsConstants::kvCacheMaxLen)
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(seqLen) + " exceeds capacity " +
                                               std::to_string(PocketTtsConstants::kvCacheMaxLen));
    if (layers < 1) throw PocketTTSError::processingFailed("voice snapshot has no layers");
    const std::int64_t half = seqLen * 1024;
    Fp16Snapshot out;
    for (int i = 0; i < layers; ++i) {
        const auto& cache = snapshot.layers[static_cast<std::size_t>(i)].cache;
        if (static_cast<std::int64_t>(cache.size()) != 2 * half)
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                                   std::to_string(cache.size()) + " floats, expected " +
                                                   std::to_string(2 * half));
        std::vector<std::uint16_t> k(static_cast<std::size_t>(bufferCount), 0), v(static_cast<std::size_t>(bufferCount), 0);
        for (std::int64_t j = 0; j < half; ++j) {
            k[static_cast<std::size_t>(j)] = platform::coreml::floatToHalf(cache[static_cast<std::size_t>(j)]);
            v[static_cast<std::size_t>(j)] = platform::coreml::floatToHalf(cache[static_cast<std::size_t>(half + j)]);
        }
        out.kBuffers.push_back(std::move(k));
        out.vBuffers.push_back(std::move(v));
    }
    out.position = static_cast<float>(snapshot.layers.front().offset);
    return out;
}

}  // namespace vocalith
