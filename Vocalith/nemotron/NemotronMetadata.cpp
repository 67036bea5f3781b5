#include "nemotron/NemotronMetadata.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "asr/ASRError.hpp"
#include "models/CacheFault.hpp"
#include "models/CachedJson.hpp"

namespace vocalith {

namespace {

std::optional<std::int64_t> integral(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 itself is out of range; everything below it converts exactly.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            return static_cast<std::int64_t>(d);
        }
    }
    return std::nullopt;
}

}  // namespace

NemotronMetadata NemotronMetadata::read(const std::filesystem::path& file, const std::string& invalidFormatMessage) {
    const auto json = readCachedJson(file);
    if (!json.is_object()) throwDamagedCacheFile(ASRError::processingFailed(invalidFormatMessage));
    NemotronMetadata out;
    for (const auto& [key, value] : json.items()) {
        if (auto v = integral(value)) {
            out.integers.emplace(key, *v);
        } else if (value.is_array()) {
            std::vector<std::int64_t> items;
            bool ok = true;
            for (const auto& element : value) {
                auto v2 = integral(element);
                if (!v2) {
                    ok = false;
                    break;
                }
                items.push_back(*v2);
            }
            if (ok) out.integerArrays.emplace(key, std::move(items));
        } else if (value.is_object()) {
            std::map<std::string, std::int64_t> table;
            bool ok = true;
            for (const auto& [k, element] : value.items()) {
                auto v2 = integral(element);
                if (!v2) {
                    ok = false;
                    break;
                }
                table.emplace(k, *v2);
            }
            if (ok) out.tables.emplace(key, std::move(table));
        }
    }
    return out;
}

std::int64_t NemotronMetadata::integer(const std::string& key, std::int64_t fallback) const {
    auto it = integers.find(key);
    return it == integers.end() ? fallback : it->second;
}

std::vector<std::int64_t> NemotronMetadata::integerArray(const std::string& key,
                                                         std::vector<std::int64_t> fallback) const {
    auto it = integerArrays.find(key);
    return it == integerArrays.end() ? fallback : it->second;
}

namespace {

std::optional<std::string> checkShape(const char* name, const std::vector<std::int64_t>& shape) {
    if (shape.empty()) return std::string(name) + " is empty";
    std::int64_t count = 1;
    for (auto d : shape) {
        if (d <= 0) return std::string(name) + " has a dimension that is not positive";
        // Caches are made from the shape before any model is run with them: far above a real
        // model's (under 2 million values), far below what would exhaust memory.
        if (count > (std::int64_t(1) << 26) / d) return std::string(name) + " holds more than 67108864 values";
        count *= d;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> validateNemotronGeometry(const NemotronGeometry& g) {
    constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();
    // Far beyond any real model; keeps chunkSamples and every buffer size well inside int range.
    constexpr std::int64_t maxFrames = 1 << 20;
    constexpr std::int64_t maxWidth = 1 << 16;
    constexpr std::int64_t maxWindow = 1 << 24;
    if (g.melFeatures <= 0 || g.melFeatures > maxWidth) return "mel_features must be between 1 and 65536";
    if (g.chunkMelFrames <= 0 || g.chunkMelFrames > maxFrames) return "chunk_mel_frames must be between 1 and 1048576";
    if (g.chunkMs <= 0) return "chunk_ms must be positive";
    if (g.totalMelFrames <= 0 || g.totalMelFrames > maxFrames) return "total_mel_frames must be between 1 and 1048576";
    // The encoder's mel window is made for every chunk.
    if (g.melFeatures * g.totalMelFrames > maxWindow) return "mel_features x total_mel_frames must be at most 16777216";
    if (g.preEncodeCache < 0 || g.preEncodeCache >= g.totalMelFrames) {
        return "pre_encode_cache must be at least 0 and smaller than total_mel_frames";
    }
    if (g.vocabSize <= 0 || g.vocabSize > int32Max) return "vocab_size must be positive";
    if (g.blankIdx < 0 || g.blankIdx > int32Max) return "blank_idx must be a non-negative 32-bit id";
    // The joint scores the vocabulary and the blank after it: a blank past them never ends a frame.
    if (g.blankIdx > g.vocabSize) return "blank_idx must be at most vocab_size";
    if (g.encoderDim <= 0 || g.encoderDim > maxWidth) return "encoder_dim must be between 1 and 65536";
    if (g.decoderHidden <= 0 || g.decoderHidden > maxWidth) return "decoder_hidden must be between 1 and 65536";
    if (g.decoderLayers <= 0 || g.decoderLayers > 1024) return "decoder_layers must be between 1 and 1024";
    if (auto e = checkShape("cache_channel_shape", g.cacheChannelShape)) return e;
    if (auto e = checkShape("cache_time_shape", g.cacheTimeShape)) return e;
    return std::nullopt;
}

}  // namespace vocalith
