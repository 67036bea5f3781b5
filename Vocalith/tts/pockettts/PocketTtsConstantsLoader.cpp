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
#include "tavro/JsonFields.hpp"
#include "tavro/Safetensors.hpp"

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

// A tensor of a voice file: its bytes from the start of the file.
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

std::map<std::string, SafetensorsTensor> parseSafetensors(const std::vector<std::uint8_t>& bytes,
                                                          const std::string& label) {
    namespace st = tavro::safetensors;
    const std::string file = label + ".safetensors: ";
    const auto length = static_cast<std::int64_t>(bytes.size());
    // Voice files may carry plain values beside their tensors: those are passed over.
    constexpr st::Checks checks{.skipNonObjects = true, .sizedSpans = true, .disjointSpans = true};
    st::Header header;
    try {
        header = st::parse(bytes, checks);
    } catch (const tavro::JsonFileError& e) {
        throw LoadError::malformed(file + "header JSON parse failed: " + e.what());
    } catch (const st::Error& e) {
        using Fault = st::Error::Fault;
        const std::string& key = e.key();
        switch (e.fault()) {
        case Fault::tooShort: throw LoadError::invalidSize(file + "too small", e.expected(), e.actual());
        case Fault::lengthTooLarge: {
            std::uint64_t n = 0;
            for (int i = 7; i >= 0; --i) n = (n << 8) | bytes[static_cast<std::size_t>(i)];
            throw LoadError::invalidSize(file + "header length " + std::to_string(n) + " exceeds Int.max",
                                         e.expected(), e.actual());
        }
        case Fault::headerPastEnd: throw LoadError::invalidSize(file + "header overflow", e.expected(), e.actual());
        case Fault::notObject: throw LoadError::malformed(file + "header is not a JSON object");
        case Fault::entryNotObject:
        case Fault::malformedEntry: throw LoadError::malformed(file + "malformed entry '" + key + "'");
        case Fault::badShape: throw LoadError::malformed(file + "bad shape for '" + key + "'");
        case Fault::badOffsets: throw LoadError::malformed(file + "bad offsets for '" + key + "'");
        case Fault::negativeOffset:
            throw LoadError::invalidSize(file + "negative offset for '" + key + "'", e.expected(), e.actual());
        case Fault::reversedSpan:
            throw LoadError::invalidSize(file + "negative span for '" + key + "'", e.expected(), e.actual());
        case Fault::pastData: {
            const std::int64_t dataStart = length - e.expected();
            throw LoadError::invalidSize(file + "tensor '" + key + "' overflows file", length, dataStart + e.actual());
        }
        case Fault::spanNotShape:
            throw LoadError::invalidSize(file + "tensor '" + key + "' span does not match its shape " +
                                             listText(e.shape()),
                                         e.expected(), e.actual());
        case Fault::overlap:
            throw LoadError::malformed(file + "tensors '" + key + "' and '" + e.otherKey() + "' overlap");
        }
        throw;
    }
    std::map<std::string, SafetensorsTensor> tensors;
    for (auto& [key, entry] : header.entries)
        tensors[key] = {std::move(entry.dtype), std::move(entry.shape), header.dataStart + entry.begin,
                        entry.end - entry.begin};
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
