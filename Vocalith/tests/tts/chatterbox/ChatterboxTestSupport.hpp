#pragma once
// Shared pieces of the Chatterbox tests: safetensors files written from tensors, tokenizer files,
// full-size tables and voices built at test time, and the expected-error check.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "coreml/Float16.hpp"
#include "tts/chatterbox/ChatterboxError.hpp"

namespace vocalith::cbtest {

struct Tensor {
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::vector<std::uint8_t> bytes;
};

inline Tensor f32(std::vector<std::int64_t> shape, const std::vector<float>& values) {
    Tensor t{"F32", std::move(shape), std::vector<std::uint8_t>(values.size() * 4)};
    if (!values.empty()) std::memcpy(t.bytes.data(), values.data(), t.bytes.size());
    return t;
}

inline Tensor f16(std::vector<std::int64_t> shape, const std::vector<float>& values) {
    Tensor t{"F16", std::move(shape), std::vector<std::uint8_t>(values.size() * 2)};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint16_t h = platform::coreml::floatToHalf(values[i]);
        t.bytes[2 * i] = static_cast<std::uint8_t>(h & 0xff);
        t.bytes[2 * i + 1] = static_cast<std::uint8_t>(h >> 8);
    }
    return t;
}

inline Tensor i32(std::vector<std::int64_t> shape, const std::vector<std::int32_t>& values) {
    Tensor t{"I32", std::move(shape), std::vector<std::uint8_t>(values.size() * 4)};
    if (!values.empty()) std::memcpy(t.bytes.data(), values.data(), t.bytes.size());
    return t;
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The full-size tables are served from a link to the shared file rather than a copy of it.
inline void linkOrCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::create_hard_link(from, to, ec);
    if (ec) std::filesystem::copy_file(from, to);
}

// A header of N bytes of JSON text, then the data section.
inline std::string rawSafetensors(const std::string& header, const std::string& data) {
    std::string out(8, '\0');
    std::uint64_t n = header.size();
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xff);
    return out + header + data;
}

// Written straight to the file: the full-size tables are tens of megabytes.
inline void writeSafetensors(const std::filesystem::path& path, const std::map<std::string, Tensor>& tensors) {
    nlohmann::json header = nlohmann::json::object();
    header["__metadata__"] = {{"format", "pt"}};
    std::size_t end = 0;
    for (const auto& [name, t] : tensors) {
        const auto begin = end;
        end += t.bytes.size();
        header[name] = {{"dtype", t.dtype}, {"shape", t.shape}, {"data_offsets", {begin, end}}};
    }
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << rawSafetensors(header.dump(), "");
    for (const auto& [name, t] : tensors)
        out.write(reinterpret_cast<const char*>(t.bytes.data()), static_cast<std::streamsize>(t.bytes.size()));
}

// Rows of `cols` values where value (r, c) is r + c / 1024, scaled down so half floats keep them apart.
inline std::vector<float> ramp(std::int64_t rows, std::int64_t cols, float base = 0.0f) {
    std::vector<float> v(static_cast<std::size_t>(rows * cols));
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c)
            v[static_cast<std::size_t>(r * cols + c)] = base + 0.001f * static_cast<float>((r + c) % 97);
    return v;
}

// ramp(rows, cols) as a half-float tensor of `shape`, built without the float copy (the ramp has
// 97 distinct values).
inline Tensor rampF16(std::vector<std::int64_t> shape, std::int64_t rows, std::int64_t cols) {
    std::uint16_t halves[97];
    for (int i = 0; i < 97; ++i) halves[i] = platform::coreml::floatToHalf(0.001f * static_cast<float>(i));
    Tensor t{"F16", std::move(shape), std::vector<std::uint8_t>(static_cast<std::size_t>(rows * cols) * 2)};
    auto* out = t.bytes.data();
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t c = 0; c < cols; ++c, out += 2) {
            const std::uint16_t h = halves[(r + c) % 97];
            out[0] = static_cast<std::uint8_t>(h & 0xff);
            out[1] = static_cast<std::uint8_t>(h >> 8);
        }
    }
    return t;
}

struct TableSizes {
    std::int64_t textRows = 2454, speechRows = 8194, textPosRows = 256, speechPosRows = 1024, cols = 1024;
};

inline void writeTables(const std::filesystem::path& path, const TableSizes& s = {}) {
    writeSafetensors(path, {
        {"text_emb", rampF16({s.textRows, s.cols}, s.textRows, s.cols)},
        {"speech_emb", rampF16({s.speechRows, s.cols}, s.speechRows, s.cols)},
        {"text_pos_emb", f32({1, s.textPosRows, s.cols}, ramp(s.textPosRows, s.cols))},
        {"speech_pos_emb", f32({s.speechPosRows, s.cols}, ramp(s.speechPosRows, s.cols))},
    });
}

// The voice; `script` goes into the first conditioning value, where the stand-in models read it.
inline void writeVoice(const std::filesystem::path& path, int promptTokens, int promptFrames = -1, int condRows = 34,
                       float script = 0.0f, std::vector<std::int64_t> embeddingShape = {1, 192}) {
    if (promptFrames < 0) promptFrames = 2 * promptTokens;
    std::vector<float> cond = ramp(condRows, 1024);
    if (!cond.empty()) cond[0] = script;
    std::vector<std::int32_t> tokens(static_cast<std::size_t>(promptTokens));
    for (int i = 0; i < promptTokens; ++i) tokens[static_cast<std::size_t>(i)] = i % 6561;
    writeSafetensors(path, {
        {"t3_cond_emb", f32({1, condRows, 1024}, cond)},
        {"prompt_token", i32({1, promptTokens}, tokens)},
        {"prompt_feat", f32({1, promptFrames, 80}, ramp(promptFrames, 80))},
        {"embedding", f32(embeddingShape, std::vector<float>(192, 0.5f))},
    });
}

// A tokenizer file: letters a-z are ids 10-35, "." 40, "," 41, "'" 42; "[UNK]" 1; added tokens
// "[SPACE]" 2 and the language tags "[en]" 3, "[fr]" 4.
inline nlohmann::json tokenizerJson() {
    nlohmann::json vocab = {{"[UNK]", 1}, {"[SPACE]", 2}, {"[en]", 3}, {"[fr]", 4}, {".", 40}, {",", 41}, {"'", 42}};
    for (char c = 'a'; c <= 'z'; ++c) vocab[std::string(1, c)] = 10 + (c - 'a');
    vocab["th"] = 50;
    vocab["the"] = 51;
    return {
        {"version", "1.0"},
        {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", {"t h", {"th", "e"}}}}},
        {"added_tokens", {{{"id", 2}, {"content", "[SPACE]"}}, {{"id", 3}, {"content", "[en]"}},
                          {{"id", 4}, {"content", "[fr]"}}}},
    };
}

inline void writeJson(const std::filesystem::path& path, const nlohmann::json& j) { writeBytes(path, j.dump()); }

// A Nano voice of `condRows` conditioning rows; `script` goes into the first conditioning value,
// where the stand-in models read it.
inline void writeNanoVoice(const std::filesystem::path& path, int promptTokens, float script = 0.0f,
                           int condRows = 10) {
    std::vector<float> cond = ramp(condRows, 768);
    if (!cond.empty()) cond[0] = script;
    std::vector<std::int32_t> tokens(static_cast<std::size_t>(promptTokens));
    for (int i = 0; i < promptTokens; ++i) tokens[static_cast<std::size_t>(i)] = i % 6561;
    writeSafetensors(path, {
        {"t3_cond_emb", f32({1, condRows, 768}, cond)},
        {"prompt_token", i32({1, promptTokens}, tokens)},
        {"prompt_feat", f32({1, 2 * promptTokens, 80}, ramp(2 * promptTokens, 80))},
        {"embedding", f32({1, 192}, std::vector<float>(192, 0.5f))},
    });
}

// Nano tokenizer files: every printable ASCII byte symbol has its byte value as id, the space
// symbol U+0120 is 32; merges "H i" (300), "\u0120 t" (301), "\u0120t h" (302), "\u0120 \u0120"
// (303) and "\u00C3 \u00A9" (304, the bytes of U+00E9) after a "#" header line; added tokens
// "<x>" 400 and "<x><x>" 402.
inline void writeNanoTokenizer(const std::filesystem::path& dir) {
    nlohmann::json vocab = nlohmann::json::object();
    for (int b = 33; b <= 126; ++b) vocab[std::string(1, static_cast<char>(b))] = b;
    vocab["\u0120"] = 32;
    vocab["Hi"] = 300;
    vocab["\u0120t"] = 301;
    vocab["\u0120th"] = 302;
    vocab["\u0120\u0120"] = 303;
    vocab["\u00C3\u00A9"] = 304;
    writeBytes(dir / "vocab.json", vocab.dump());
    writeBytes(dir / "merges.txt", "#version: 0.2\nH i\n\u0120 t\n\u0120t h\n\n\u0120 \u0120\n\u00C3 \u00A9\n");
    writeBytes(dir / "added_tokens.json", R"({"<x>": 400, "<x><x>": 402})");
}

inline void expectChatterboxError(const std::function<void()>& run, ChatterboxError::Case expected,
                                  const std::string& description) {
    try {
        run();
        ADD_FAILURE() << "no error; expected " << description;
    } catch (const ChatterboxError& e) {
        EXPECT_EQ(e.errorCase(), expected) << e.what();
        EXPECT_EQ(std::string(e.what()), description);
    }
}

inline void expectMalformed(const std::function<void()>& run, const std::string& detail) {
    expectChatterboxError(run, ChatterboxError::Case::malformedAsset, "Chatterbox asset is malformed: " + detail);
}

inline void expectProcessingFailed(const std::function<void()>& run, const std::string& detail) {
    expectChatterboxError(run, ChatterboxError::Case::processingFailed, "Chatterbox synthesis failed: " + detail);
}

}  // namespace vocalith::cbtest
