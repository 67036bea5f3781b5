#pragma once
// Shared pieces of the PocketTTS tests: fixture folders, hand-built SentencePiece and safetensors
// files, and the expected-error checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "coreml/MLModel.hpp"
#include "testsupport/TestPaths.hpp"
#include "tts/pockettts/PocketTTSError.hpp"

namespace vocalith::pockettest {

namespace fs = std::filesystem;

inline fs::path fixtures() { return fs::path(TAVRO_TEST_MODELS_DIR) / "pockettts"; }
// The stand-in Mimi decoder's samples are its level (latent sum + frame offset) over this, exactly,
// so they stay within full scale like a real decoder's.
inline constexpr float kMimiLevelScale = 65536.0f;
inline fs::path englishPack() { return fixtures() / "english"; }

inline std::shared_ptr<platform::coreml::MLModel> model(const fs::path& folder, const std::string& bundle) {
    return platform::coreml::MLModel::load(folder / (bundle + ".mlmodelc"));
}

inline void expectProcessingFailed(const std::function<void()>& run, const std::string& message) {
    try {
        run();
        ADD_FAILURE() << "no error; expected " << message;
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.errorCase(), PocketTTSError::Case::processingFailed);
        EXPECT_EQ(e.payload(), message);
    }
}

inline void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void writeFloats(const fs::path& path, const std::vector<float>& values) {
    std::vector<std::uint8_t> bytes(values.size() * 4);
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    writeBytes(path, bytes);
}

// Protobuf wire format, enough for SentencePiece model files.
struct Proto {
    std::vector<std::uint8_t> bytes;

    Proto& varint(std::uint64_t v) {
        do {
            std::uint8_t b = v & 0x7F;
            v >>= 7;
            if (v) b |= 0x80;
            bytes.push_back(b);
        } while (v);
        return *this;
    }
    Proto& key(int field, int wire) { return varint(static_cast<std::uint64_t>(field) << 3 | static_cast<unsigned>(wire)); }
    Proto& lengthDelimited(int field, const std::vector<std::uint8_t>& body) {
        key(field, 2).varint(body.size());
        bytes.insert(bytes.end(), body.begin(), body.end());
        return *this;
    }
    Proto& text(int field, const std::string& s) { return lengthDelimited(field, {s.begin(), s.end()}); }
    Proto& fixed32(int field, float f) {
        key(field, 5);
        std::uint8_t b[4];
        std::memcpy(b, &f, 4);
        bytes.insert(bytes.end(), b, b + 4);
        return *this;
    }
};

inline std::vector<std::uint8_t> pieceMessage(const std::string& text, float score, int type = 1) {
    Proto p;
    p.text(1, text).fixed32(2, score).key(3, 0).varint(static_cast<std::uint64_t>(type));
    return p.bytes;
}

struct PieceSpec {
    std::string text;
    float score;
};

inline std::vector<std::uint8_t> modelFile(const std::vector<PieceSpec>& pieces) {
    Proto p;
    for (const auto& piece : pieces) p.lengthDelimited(1, pieceMessage(piece.text, piece.score));
    return p.bytes;
}

// A safetensors file from a raw header text and a data section.
inline std::vector<std::uint8_t> safetensors(const std::string& header, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out(8);
    std::uint64_t n = header.size();
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A well-formed voice snapshot: layer i has cache values i*1000 + index and offset offsets[i].
inline std::vector<std::uint8_t> voiceSnapshot(std::int64_t seqLen, const std::vector<std::int64_t>& offsets) {
    std::string header = "{\"__metadata__\":{\"format\":\"pt\"}";
    std::vector<std::uint8_t> data;
    const std::int64_t floats = 2 * seqLen * 16 * 64;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const auto begin = data.size();
        for (std::int64_t k = 0; k < floats; ++k) {
            float v = static_cast<float>(i * 1000 + static_cast<std::size_t>(k % 1000));
            std::uint8_t b[4];
            std::memcpy(b, &v, 4);
            data.insert(data.end(), b, b + 4);
        }
        header += ",\"transformer.layers." + std::to_string(i) + ".self_attn/cache\":{\"dtype\":\"F32\",\"shape\":[2,1," +
                  std::to_string(seqLen) + ",16,64],\"data_offsets\":[" + std::to_string(begin) + "," +
                  std::to_string(data.size()) + "]}";
        const auto obegin = data.size();
        std::uint8_t b[8];
        std::memcpy(b, &offsets[i], 8);
        data.insert(data.end(), b, b + 8);
        header += ",\"transformer.layers." + std::to_string(i) + ".self_attn/offset\":{\"dtype\":\"I64\",\"shape\":[1]," +
                  "\"data_offsets\":[" + std::to_string(obegin) + "," + std::to_string(data.size()) + "]}";
    }
    header += "}";
    return safetensors(header, data);
}

}  // namespace vocalith::pockettest
