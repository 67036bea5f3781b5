#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "mlx/Layers.hpp"
#include "mlx/Safetensors.hpp"

using namespace platform::mlx;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/mlx-test-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Writes a safetensors file byte by byte, independent of the library's own writer.
void writeRaw(const fs::path& p, const std::string& header, const std::vector<std::uint8_t>& data) {
    std::ofstream out(p, std::ios::binary);
    std::uint64_t n = header.size();
    for (int i = 0; i < 8; ++i) out.put(static_cast<char>((n >> (8 * i)) & 0xFF));
    out << header;
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

template <typename T>
void append(std::vector<std::uint8_t>& data, T v) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    data.insert(data.end(), b, b + sizeof(T));
}

}  // namespace

TEST(MlxSafetensors, LoadsEveryDtypeWithItsShape) {
    TempDir dir;
    std::vector<std::uint8_t> data;
    append(data, 1.5f), append(data, -2.0f);                               // F32 [2]      0..8
    append<std::uint16_t>(data, 0x3C00), append<std::uint16_t>(data, 0xC000);  // F16 [2]  8..12: 1, -2
    append<std::uint16_t>(data, 0x3F80), append<std::uint16_t>(data, 0x4040);  // BF16 [1,2] 12..16: 1, 3
    append<std::int32_t>(data, -7);                                      // I32 [1]      16..20
    append<std::uint32_t>(data, 0xFFFFFFFFu);                            // U32 [1]      20..24
    const std::string header =
        R"({"__metadata__":{"format":"pt"},"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
        R"("h":{"dtype":"F16","shape":[2],"data_offsets":[8,12]},"b":{"dtype":"BF16","shape":[1,2],"data_offsets":[12,16]},)"
        R"("i":{"dtype":"I32","shape":[1],"data_offsets":[16,20]},"u":{"dtype":"U32","shape":[1],"data_offsets":[20,24]}})";
    writeRaw(dir.path / "t.safetensors", header, data);
    const ArrayMap m = loadSafetensors((dir.path / "t.safetensors").string());
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m.at("a").dtype(), Dtype::float32);
    EXPECT_EQ(m.at("a").toFloats(), (std::vector<float>{1.5f, -2.0f}));
    EXPECT_EQ(m.at("h").dtype(), Dtype::float16);
    EXPECT_EQ(m.at("h").toFloats(), (std::vector<float>{1.0f, -2.0f}));
    EXPECT_EQ(m.at("b").dtype(), Dtype::bfloat16);
    EXPECT_EQ(m.at("b").shape(), (Shape{1, 2}));
    EXPECT_EQ(m.at("b").toFloats(), (std::vector<float>{1.0f, 3.0f}));
    EXPECT_EQ(m.at("i").toInts(), std::vector<std::int32_t>{-7});
    EXPECT_EQ(m.at("u").data<std::uint32_t>()[0], 0xFFFFFFFFu);

    // The library's writer produces what its reader reads back.
    saveSafetensors((dir.path / "w.safetensors").string(), m);
    const ArrayMap back = loadSafetensors((dir.path / "w.safetensors").string());
    EXPECT_EQ(back.at("b").toFloats(), m.at("b").toFloats());
    EXPECT_EQ(back.at("h").dtype(), Dtype::float16);
}

TEST(MlxSafetensors, RejectsFilesWhoseHeaderDoesNotDescribeTheData) {
    TempDir dir;
    const std::vector<std::uint8_t> four(4, 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"range past the end", R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})"},
        {"range not the shape", R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,4]}})"},
        {"unknown dtype", R"({"a":{"dtype":"F8","shape":[4],"data_offsets":[0,4]}})"},
        {"not json", R"({"a":)"},
        {"negative dimension", R"({"a":{"dtype":"U8","shape":[-4],"data_offsets":[0,4]}})"},
    };
    for (const auto& [what, header] : cases) {
        writeRaw(dir.path / "bad.safetensors", header, four);
        EXPECT_THROW(loadSafetensors((dir.path / "bad.safetensors").string()), Error) << what;
    }
    std::ofstream(dir.path / "short.safetensors") << "abc";
    EXPECT_THROW(loadSafetensors((dir.path / "short.safetensors").string()), Error);
    EXPECT_THROW(loadSafetensors((dir.path / "missing.safetensors").string()), Error);
    // A header length beyond the file.
    std::ofstream(dir.path / "long.safetensors", std::ios::binary).write("\xff\xff\xff\xff\x00\x00\x00\x00{}", 10);
    EXPECT_THROW(loadSafetensors((dir.path / "long.safetensors").string()), Error);
}

namespace {

class Pair : public nn::Module {
public:
    Pair() : first(4, 3), second(3, 2, false) {
        registerModule("first", &first);
        registerModule("second", &second);
    }
    nn::Linear first, second;
};

}  // namespace

TEST(MlxModule, LoadIsStrictAboutMissingExtraAndMisshapenKeys) {
    Pair p;
    // Built, the parameters only have their shapes: using them before a load is an error.
    for (const auto& [key, slot] : p.namedParameters()) EXPECT_FALSE(slot->hasStorage()) << key;
    EXPECT_THROW(p.second.forward(full({1, 3}, 2.0f)), Error);
    ArrayMap w = {{"first.weight", zeros({3, 4})}, {"first.bias", zeros({3})}, {"second.weight", full({2, 3}, 1.0f)}};
    {
        ArrayMap missing = w;
        missing.erase("first.bias");
        try {
            p.loadWeights(missing);
            FAIL();
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("first.bias"), std::string::npos);
        }
    }
    {
        ArrayMap extra = w;
        extra["second.bias"] = zeros({2});
        EXPECT_THROW(p.loadWeights(extra), Error);
    }
    {
        ArrayMap wrong = w;
        wrong["second.weight"] = zeros({3, 2});
        EXPECT_THROW(p.loadWeights(wrong), Error);
    }
    p.loadWeights(w);
    EXPECT_EQ(p.second.forward(full({1, 3}, 2.0f)).toFloats(), (std::vector<float>{6, 6}));
}

TEST(MlxModule, QuantizationPassSwapsTheChosenLayersAndMatchesTheirDenseForm) {
    Pair p;
    std::vector<std::string> paths;
    nn::quantize(p, [&](const std::string& path, nn::Module&) -> std::optional<nn::QuantizationChoice> {
        paths.push_back(path);
        if (path == "first") return nn::QuantizationChoice{4, 8};
        return std::nullopt;
    });
    EXPECT_EQ(paths, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(p.first.isQuantized());
    EXPECT_FALSE(p.second.isQuantized());
    std::vector<std::string> keys;
    for (const auto& [k, slot] : p.namedParameters()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"first.weight", "first.scales", "first.biases", "first.bias", "second.weight"}));
    const Array dense = Array::fromFloats({0.1f, -0.2f, 0.3f, 0.9f, 0.0f, 0.5f, -0.5f, 0.25f, 1, 2, 3, 4}, {3, 4});
    const Quantized q = quantize(dense, 4, 8);
    p.loadWeights({{"first.weight", q.packed}, {"first.scales", q.scales}, {"first.biases", q.biases},
                   {"first.bias", zeros({3})}, {"second.weight", zeros({2, 3})}});
    const Array x = Array::fromFloats({1, 1, 1, 1}, {1, 4});
    const auto got = p.first.forward(x).toFloats();
    const auto want = linear(x, dense, std::nullopt).toFloats();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 0.02f);
}

TEST(MlxModule, LstmStepFollowsTheGateEquations) {
    nn::LSTM lstm(2, 1);
    // Gates i, f, g, o each from x·Wx + h·Wh + b with one hidden unit.
    const Array wx = Array::fromFloats({0.5f, -0.5f, 1.0f, 0.0f, 0.2f, 0.3f, -1.0f, 1.0f}, {4, 2});
    const Array wh = Array::fromFloats({0.1f, 0.2f, 0.3f, 0.4f}, {4, 1});
    const Array b = Array::fromFloats({0.0f, 0.1f, -0.1f, 0.2f}, {4});
    lstm.loadWeights({{"Wx", wx}, {"Wh", wh}, {"bias", b}});
    const float x0 = 0.7f, x1 = -0.4f, h0 = 0.3f, c0 = -0.2f;
    auto [hs, cs] = lstm.forward(Array::fromFloats({x0, x1}, {1, 1, 2}), Array::fromFloats({h0}, {1, 1}),
                                 Array::fromFloats({c0}, {1, 1}));
    const auto sig = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
    const auto wxv = wx.toFloats(), whv = wh.toFloats(), bv = b.toFloats();
    const auto gate = [&](int k) { return wxv[2 * k] * x0 + wxv[2 * k + 1] * x1 + whv[k] * h0 + bv[k]; };
    const float c = sig(gate(1)) * c0 + sig(gate(0)) * std::tanh(gate(2));
    const float h = sig(gate(3)) * std::tanh(c);
    EXPECT_NEAR(cs.toFloats()[0], c, 1e-6f);
    EXPECT_NEAR(hs.toFloats()[0], h, 1e-6f);
}
