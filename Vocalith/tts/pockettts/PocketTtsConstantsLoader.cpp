#include "tts/pockettts/PocketTtsConstantsLoader.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "runtime/AppLogger.hpp"
#include "runtime/StringUtils.hpp"
#include "tts/pockettts/PocketTtsConstants.hpp"
#include "runtime/FileContents.hpp"

namespace vocalith::PocketTtsConstantsLoader {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsConstantsLoader");
    return instance;
}

std::vector<std::uint8_t> readWhole(const fs::path& path) {
    const std::string bytes = readFileContents(path, tavro::input_kind::model);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::vector<float> floatsOf(const std::uint8_t* data, std::size_t count) {
    std::vector<float> values(count);
    if (count) std::memcpy(values.data(), data, count * sizeof(float));  // little-endian host
    return values;
}

std::vector<float> loadFloatArray(const fs::path& path, std::int64_t expectedCount, const std::string& name) {
    if (!fs::exists(path)) throw LoadError::fileNotFound(name);
    const auto bytes = readWhole(path);
    const auto count = static_cast<std::int64_t>(bytes.size() / 4);
    if (count != expectedCount) throw LoadError::invalidSize(name, expectedCount, count);
    return floatsOf(bytes.data(), static_cast<std::size_t>(count));
}

std::vector<float> loadFloatArrayMultipleOf(const fs::path& path, std::int64_t rowSize, const std::string& name) {
    if (!fs::exists(path)) throw LoadError::fileNotFound(name);
    const auto bytes = readWhole(path);
    const auto count = static_cast<std::int64_t>(bytes.size() / 4);
    if (count < 1 || count % rowSize != 0) throw LoadError::invalidSize(name, rowSize, count);
    return floatsOf(bytes.data(), static_cast<std::size_t>(count));
}

std::optional<std::vector<float>> loadBosBeforeVoiceIfPresent(const fs::path& folder) {
    const auto path = folder / "bos_before_voice.bin";
    if (!fs::exists(path)) {
        logger().debug(
            "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail until the "
            "language pack is updated");
        return std::nullopt;
    }
    return loadFloatArray(path, PocketTtsConstants::embeddingDim, "bos_before_voice");
}

// ---- safetensors ----

struct SafetensorsTensor {
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::int64_t byteOffset = 0;  // absolute, from the start of the file
    std::int64_t byteCount = 0;
};

std::string listText(const std::vector<std::int64_t>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(values[i]);
    }
    return out + "]";
}

// A JSON number's integer value, when it has one that fits.
std::optional<std::int64_t> integerOf(const json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// Bytes per element of the dtypes whose spans can be checked against their shapes.
std::optional<std::int64_t> dtypeSize(const std::string& dtype) {
    static const std::map<std::string, std::int64_t> sizes{
        {"F64", 8}, {"F32", 4}, {"F16", 2}, {"BF16", 2}, {"I64", 8}, {"U64", 8}, {"I32", 4},
        {"U32", 4}, {"I16", 2}, {"U16", 2}, {"I8", 1},   {"U8", 1},  {"BOOL", 1}};
    auto it = sizes.find(dtype);
    return it == sizes.end() ? std::nullopt : std::optional(it->second);
}

std::map<std::string, SafetensorsTensor> parseSafetensors(const std::vector<std::uint8_t>& bytes,
                                                          const std::string& label) {
    const std::string file = label + ".safetensors: ";
    const auto length = static_cast<std::int64_t>(bytes.size());
    if (length < 8) throw LoadError::invalidSize(file + "too small", 8, length);
    std::uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | bytes[static_cast<std::size_t>(i)];
    if (n >= (std::uint64_t{1} << 63))
        throw LoadError::invalidSize(file + "header length " + std::to_string(n) + " exceeds Int.max", INT64_MAX, length);
    const auto headerLength = static_cast<std::int64_t>(n);
    if (headerLength > length - 8) throw LoadError::invalidSize(file + "header overflow", length, headerLength);

    json header;
    try {
        header = json::parse(bytes.begin() + 8, bytes.begin() + 8 + headerLength);
    } catch (const json::exception& e) {
        throw LoadError::malformed(file + "header JSON parse failed: " + e.what());
    }
    if (!header.is_object()) throw LoadError::malformed(file + "header is not a JSON object");

    const std::int64_t dataStart = 8 + headerLength;
    std::map<std::string, SafetensorsTensor> tensors;
    for (const auto& [key, entry] : header.items()) {
        if (key == "__metadata__" || !entry.is_object()) continue;
        const auto dtype = entry.find("dtype");
        const auto shape = entry.find("shape");
        const auto offsets = entry.find("data_offsets");
        if (dtype == entry.end() || !dtype->is_string() || shape == entry.end() || !shape->is_array() ||
            offsets == entry.end() || !offsets->is_array() || offsets->size() != 2)
            throw LoadError::malformed(file + "malformed entry '" + key + "'");
        SafetensorsTensor tensor;
        tensor.dtype = dtype->get<std::string>();
        for (const auto& d : *shape) {
            auto v = d.is_number() ? integerOf(d) : std::nullopt;
            // A negative or unrepresentable dimension cannot describe any span.
            if (!v || *v < 0) throw LoadError::malformed(file + "bad shape for '" + key + "'");
            tensor.shape.push_back(*v);
        }
        const auto begin = integerOf((*offsets)[0]);
        const auto end = integerOf((*offsets)[1]);
        if (!begin || !end) throw LoadError::malformed(file + "bad offsets for '" + key + "'");
        if (*begin < 0) throw LoadError::invalidSize(file + "negative offset for '" + key + "'", 0, *begin);
        if (*end < *begin) throw LoadError::invalidSize(file + "negative span for '" + key + "'", *begin, *end);
        if (*end > length - dataStart)
            throw LoadError::invalidSize(file + "tensor '" + key + "' overflows file", length, dataStart + *end);
        tensor.byteOffset = dataStart + *begin;
        tensor.byteCount = *end - *begin;
        if (auto size = dtypeSize(tensor.dtype)) {
            // The span must hold exactly the values the shape describes.
            std::int64_t want = *size;
            bool overflow = false;
            for (auto d : tensor.shape) {
                if (d != 0 && want > INT64_MAX / d) overflow = true;
                else want *= d;
            }
            if (overflow || want != tensor.byteCount)
                throw LoadError::invalidSize(file + "tensor '" + key + "' span does not match its shape " +
                                                 listText(tensor.shape),
                                             overflow ? INT64_MAX : want, tensor.byteCount);
        }
        tensors[key] = std::move(tensor);
    }

    // Two tensors must not share bytes.
    std::vector<std::pair<const std::string*, const SafetensorsTensor*>> spans;
    for (const auto& [name, t] : tensors)
        if (t.byteCount > 0) spans.emplace_back(&name, &t);
    std::sort(spans.begin(), spans.end(),
              [](const auto& a, const auto& b) { return a.second->byteOffset < b.second->byteOffset; });
    for (std::size_t i = 1; i < spans.size(); ++i) {
        const auto& prev = *spans[i - 1].second;
        if (spans[i].second->byteOffset < prev.byteOffset + prev.byteCount)
            throw LoadError::malformed(file + "tensors '" + *spans[i - 1].first + "' and '" + *spans[i].first +
                                       "' overlap");
    }
    return tensors;
}

PocketTtsVoiceCacheSnapshot loadVoiceSnapshot(const fs::path& path, const std::string& voiceName) {
    const auto bytes = readWhole(path);
    const auto tensors = parseSafetensors(bytes, voiceName);
    const std::string file = voiceName + ".safetensors: ";

    const std::string prefix = "transformer.layers.";
    std::map<std::int64_t, const SafetensorsTensor*> caches, offsets;
    for (const auto& [name, tensor] : tensors) {
        if (name.rfind(prefix, 0) != 0) continue;
        const std::string rest = name.substr(prefix.size());
        const auto dot = rest.find('.');
        if (dot == std::string::npos || dot == 0) continue;
        const std::string index = rest.substr(0, dot);
        if (!std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; }) || index.size() > 18)
            continue;
        const std::int64_t layer = std::stoll(index);
        const std::string role = rest.substr(dot);
        if (role == ".self_attn/cache") caches[layer] = &tensor;
        else if (role == ".self_attn/offset") offsets[layer] = &tensor;
    }
    if (caches.empty())
        throw LoadError::invalidSize(file + "no transformer.layers.*.self_attn/cache entries", 1, 0);
    std::vector<std::int64_t> cacheIndices, offsetIndices;
    for (const auto& [i, _] : caches) cacheIndices.push_back(i);
    for (const auto& [i, _] : offsets) offsetIndices.push_back(i);
    if (cacheIndices != offsetIndices)
        throw LoadError::malformed(file + "cache/offset layer indices differ (caches: " + listText(cacheIndices) +
                                   ", offsets: " + listText(offsetIndices) + ")");
    for (std::size_t i = 0; i < cacheIndices.size(); ++i) {
        if (cacheIndices[i] != static_cast<std::int64_t>(i))
            throw LoadError::invalidSize(file + "layer indices not contiguous (gap at " + std::to_string(i) + ")",
                                         static_cast<std::int64_t>(i), cacheIndices[i]);
    }
    const auto& shape0 = caches.at(0)->shape;
    if (shape0.size() != 5 || shape0[0] != 2 || shape0[1] != 1 || shape0[3] != 16 || shape0[4] != 64)
        throw LoadError::malformed(file + "unexpected cache shape " + listText(shape0));

    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = shape0[2];
    for (std::size_t i = 0; i < cacheIndices.size(); ++i) {
        const auto& cache = *caches.at(static_cast<std::int64_t>(i));
        const auto& offset = *offsets.at(static_cast<std::int64_t>(i));
        if (cache.shape != shape0)
            throw LoadError::malformed(file + "cache shape mismatch at layer " + std::to_string(i) + " (" +
                                       listText(cache.shape) + " vs " + listText(shape0) + ")");
        if (cache.dtype != "F32")
            throw LoadError::malformed(file + "layer " + std::to_string(i) + " cache dtype " + cache.dtype +
                                       " (want F32)");
        if (offset.dtype != "I64" || offset.shape != std::vector<std::int64_t>{1})
            throw LoadError::malformed(file + "layer " + std::to_string(i) + " offset shape/dtype unexpected (" +
                                       listText(offset.shape) + ", " + offset.dtype + ")");
        PocketTtsVoiceCacheSnapshot::LayerCache layer;
        layer.cache = floatsOf(bytes.data() + cache.byteOffset, static_cast<std::size_t>(cache.byteCount / 4));
        std::memcpy(&layer.offset, bytes.data() + offset.byteOffset, 8);
        snapshot.layers.push_back(std::move(layer));
    }
    return snapshot;
}

}  // namespace

std::string sanitiseVoiceName(const std::string& name) {
    std::string out;
    for (const auto& character : StringUtils::graphemes(name)) {
        UChar32 c;
        std::int32_t i = 0;
        const auto* s = reinterpret_cast<const std::uint8_t*>(character.data());
        U8_NEXT(s, i, static_cast<std::int32_t>(character.size()), c);
        if (c < 0) continue;
        const auto mask = U_GET_GC_MASK(c);
        if (c == '_' || (mask & (U_GC_L_MASK | U_GC_N_MASK))) out += character;
    }
    return out;
}

PocketTtsConstantsBundle load(const fs::path& packRoot) {
    const fs::path folder = packRoot / "constants_bin";
    auto bos = loadFloatArray(folder / "bos_emb.bin", PocketTtsConstants::latentDim, "bos_emb");
    auto table = loadFloatArrayMultipleOf(folder / "text_embed_table.bin", PocketTtsConstants::embeddingDim,
                                          "text_embed_table");
    const fs::path tokenizerPath = folder / "tokenizer.model";
    if (!fs::exists(tokenizerPath)) throw LoadError::fileNotFound("tokenizer.model");
    const auto modelData = readWhole(tokenizerPath);
    std::optional<SentencePieceTokenizer> tokenizer;
    try {
        tokenizer.emplace(modelData);
    } catch (const SentencePieceProto::ParseFailure& e) {
        throw LoadError::tokenizerLoadFailed(e.what());
    }
    auto bosBeforeVoice = loadBosBeforeVoiceIfPresent(folder);
    const fs::path named = packRoot.filename().empty() ? packRoot.parent_path() : packRoot;
    logger().info("Loaded PocketTTS constants from " + named.filename().string());
    return {std::move(bos), std::move(table), std::move(*tokenizer), std::move(bosBeforeVoice)};
}

PocketTtsVoiceData loadVoice(const std::string& voiceName, const fs::path& packRoot) {
    const std::string name = sanitiseVoiceName(voiceName);
    if (name.empty()) throw LoadError::fileNotFound("invalid voice name: " + voiceName);
    const fs::path path = packRoot / "constants_bin" / (name + ".safetensors");
    if (!fs::exists(path)) throw LoadError::fileNotFound(name + ".safetensors");
    auto snapshot = loadVoiceSnapshot(path, name);
    logger().info("Loaded PocketTTS voice '" + name + "' from safetensors (" + std::to_string(snapshot.layers.size()) +
                  " layers, seq=" + std::to_string(snapshot.cacheSeqLen) + ")");
    return {{}, 0, std::move(snapshot)};
}

}  // namespace vocalith::PocketTtsConstantsLoader
