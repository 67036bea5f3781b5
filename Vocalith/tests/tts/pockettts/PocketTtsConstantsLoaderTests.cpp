// Language-pack constants and safetensors voice snapshots, with the reader's refusals.
#include <gtest/gtest.h>

#include <fstream>

#include "../../LogCapture.hpp"
#include "PocketTtsTestSupport.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/pockettts/PocketTtsConstantsLoader.hpp"

using namespace vocalith;
using namespace vocalith::pockettest;
using LoadError = PocketTtsConstantsLoader::LoadError;
using Case = LoadError::Case;

namespace {

class PocketTtsConstantsLoaderTest : public ::testing::Test {
protected:
    tavro::testsupport::TempDir dir;
    fs::path root() const { return fs::path(dir.path()) / "english"; }
    fs::path constants() const { return root() / "constants_bin"; }

    void writePack(std::size_t rows = 3, bool bosBeforeVoice = true) {
        writeFloats(constants() / "bos_emb.bin", std::vector<float>(32, 0.5f));
        std::vector<float> table(rows * 1024);
        for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i);
        writeFloats(constants() / "text_embed_table.bin", table);
        fs::copy_file(englishPack() / "constants_bin" / "tokenizer.model", constants() / "tokenizer.model",
                      fs::copy_options::overwrite_existing);
        if (bosBeforeVoice) writeFloats(constants() / "bos_before_voice.bin", std::vector<float>(1024, 2.0f));
    }

    void writeVoice(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        writeBytes(constants() / (name + ".safetensors"), bytes);
    }

    LoadError voiceError(const std::vector<std::uint8_t>& bytes) {
        writeVoice("v", bytes);
        try {
            PocketTtsConstantsLoader::loadVoice("v", root());
        } catch (const LoadError& e) {
            return e;
        }
        ADD_FAILURE() << "voice loaded";
        return LoadError::malformed("");
    }

    void expectVoiceError(const std::vector<std::uint8_t>& bytes, Case c, const std::string& text,
                          std::int64_t expected = 0, std::int64_t actual = 0) {
        const auto e = voiceError(bytes);
        EXPECT_EQ(e.errorCase(), c) << e.text();
        EXPECT_EQ(e.text(), text);
        if (c == Case::invalidSize) {
            EXPECT_EQ(e.expected(), expected) << text;
            EXPECT_EQ(e.actual(), actual) << text;
        }
    }
};

std::vector<std::uint8_t> zeros(std::size_t n) { return std::vector<std::uint8_t>(n, 0); }

std::string entry(const std::string& name, const std::string& dtype, const std::string& shape, std::int64_t begin,
                  std::int64_t end) {
    return "\"" + name + "\":{\"dtype\":\"" + dtype + "\",\"shape\":" + shape + ",\"data_offsets\":[" +
           std::to_string(begin) + "," + std::to_string(end) + "]}";
}

// Layer 0 with a cache of sequence length 1 (8192 bytes) and its offset (8 bytes).
std::string layerZero(std::int64_t base = 0) {
    return entry("transformer.layers.0.self_attn/cache", "F32", "[2,1,1,16,64]", base, base + 8192) + "," +
           entry("transformer.layers.0.self_attn/offset", "I64", "[1]", base + 8192, base + 8200);
}

TEST_F(PocketTtsConstantsLoaderTest, LoadsAPackWithAndWithoutTheVoicePrefix) {
    writePack();
    test::LogCapture log;
    auto bundle = PocketTtsConstantsLoader::load(root());
    EXPECT_EQ(bundle.bosEmbedding.size(), 32u);
    EXPECT_EQ(bundle.textEmbedTable.size(), 3u * 1024);
    EXPECT_EQ(bundle.textEmbedTable[1024], 1024.0f);
    ASSERT_TRUE(bundle.bosBeforeVoice);
    EXPECT_EQ(bundle.bosBeforeVoice->size(), 1024u);
    EXPECT_FALSE(bundle.tokenizer.encode("the dog").empty());
    EXPECT_TRUE(log.contains("[PocketTtsConstantsLoader] Loaded PocketTTS constants from english"));

    fs::remove(constants() / "bos_before_voice.bin");
    platform::oslog::Logger::setDebugEnabled(true);
    const bool absent = !PocketTtsConstantsLoader::load(root()).bosBeforeVoice;
    platform::oslog::Logger::setDebugEnabled(false);
    EXPECT_TRUE(absent);
    EXPECT_TRUE(log.contains("[PocketTtsConstantsLoader] PocketTTS constants_bin/bos_before_voice.bin not present; "
                             "cloned-voice v1 prefill will fail until the language pack is updated"));
}

TEST_F(PocketTtsConstantsLoaderTest, FloatFilesAreSizedByWholeValues) {
    writePack();
    // Trailing bytes beyond whole floats are ignored.
    writeBytes(constants() / "bos_emb.bin", zeros(129));
    writeBytes(constants() / "text_embed_table.bin", zeros(4097));
    EXPECT_EQ(PocketTtsConstantsLoader::load(root()).textEmbedTable.size(), 1024u);

    struct Case_ {
        std::string file;
        std::size_t bytes;
        std::string name;
        std::int64_t expected, actual;
    };
    const Case_ cases[] = {{"bos_emb.bin", 124, "bos_emb", 32, 31},
                           {"text_embed_table.bin", 0, "text_embed_table", 1024, 0},
                           {"text_embed_table.bin", 1500 * 4, "text_embed_table", 1024, 1500},
                           {"bos_before_voice.bin", 1023 * 4, "bos_before_voice", 1024, 1023}};
    for (const auto& c : cases) {
        writePack();
        writeBytes(constants() / c.file, zeros(c.bytes));
        try {
            PocketTtsConstantsLoader::load(root());
            ADD_FAILURE() << c.file;
        } catch (const LoadError& e) {
            EXPECT_EQ(e.errorCase(), Case::invalidSize) << c.file;
            EXPECT_EQ(e.text(), c.name);
            EXPECT_EQ(e.expected(), c.expected);
            EXPECT_EQ(e.actual(), c.actual);
        }
    }
}

TEST_F(PocketTtsConstantsLoaderTest, MissingFilesAndABrokenTokenizer) {
    writePack();
    fs::remove(constants() / "tokenizer.model");
    try {
        PocketTtsConstantsLoader::load(root());
        ADD_FAILURE();
    } catch (const LoadError& e) {
        EXPECT_EQ(e.errorCase(), Case::fileNotFound);
        EXPECT_EQ(e.text(), "tokenizer.model");
    }
    writeBytes(constants() / "tokenizer.model", {0x0B});  // a group wire type
    try {
        PocketTtsConstantsLoader::load(root());
        ADD_FAILURE();
    } catch (const LoadError& e) {
        EXPECT_EQ(e.errorCase(), Case::tokenizerLoadFailed);
        EXPECT_FALSE(e.text().empty());
    }
    fs::remove(constants() / "bos_emb.bin");
    try {
        PocketTtsConstantsLoader::load(root());
        ADD_FAILURE();
    } catch (const LoadError& e) {
        EXPECT_EQ(e.errorCase(), Case::fileNotFound);
        EXPECT_EQ(e.text(), "bos_emb");
    }
}

TEST_F(PocketTtsConstantsLoaderTest, LoadsAVoiceSnapshotUnderItsSanitisedName) {
    writeVoice("alba", voiceSnapshot(3, {7, 7, 9}));
    writeVoice("alba2", voiceSnapshot(1, {1}));
    test::LogCapture log;
    const auto voice = PocketTtsConstantsLoader::loadVoice("../alba", root());
    EXPECT_TRUE(voice.audioPrompt.empty());
    EXPECT_EQ(voice.promptLength, 0);
    ASSERT_TRUE(voice.cacheSnapshot);
    EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 3);
    ASSERT_EQ(voice.cacheSnapshot->layers.size(), 3u);
    EXPECT_EQ(voice.cacheSnapshot->layers[2].offset, 9);
    EXPECT_EQ(voice.cacheSnapshot->layers[1].cache.size(), 2u * 3 * 1024);
    EXPECT_EQ(voice.cacheSnapshot->layers[1].cache[5], 1005.0f);
    EXPECT_TRUE(log.contains("Loaded PocketTTS voice 'alba' from safetensors (3 layers, seq=3)"));
    EXPECT_EQ(PocketTtsConstantsLoader::loadVoice("alba-2", root()).cacheSnapshot->cacheSeqLen, 1);

    for (const std::string name : {"!!!", ""}) {
        try {
            PocketTtsConstantsLoader::loadVoice(name, root());
            ADD_FAILURE() << name;
        } catch (const LoadError& e) {
            EXPECT_EQ(e.errorCase(), Case::fileNotFound);
            EXPECT_EQ(e.text(), "invalid voice name: " + name);
        }
    }
    try {
        PocketTtsConstantsLoader::loadVoice("nobody", root());
        ADD_FAILURE();
    } catch (const LoadError& e) {
        EXPECT_EQ(e.text(), "nobody.safetensors");
    }
}

TEST_F(PocketTtsConstantsLoaderTest, RefusesBrokenSafetensorsFiles) {
    expectVoiceError(zeros(7), Case::invalidSize, "v.safetensors: too small", 8, 7);
    auto huge = zeros(16);
    huge[7] = 0x80;  // 2^63
    expectVoiceError(huge, Case::invalidSize, "v.safetensors: header length 9223372036854775808 exceeds Int.max",
                     9223372036854775807, 16);
    auto overflow = zeros(12);
    overflow[0] = 5;
    expectVoiceError(overflow, Case::invalidSize, "v.safetensors: header overflow", 12, 5);
    EXPECT_EQ(voiceError(safetensors("{nope", {})).errorCase(), Case::malformed);
    EXPECT_EQ(voiceError(safetensors("{nope", {})).text().rfind("v.safetensors: header JSON parse failed: ", 0), 0u);
    expectVoiceError(safetensors("[1,2]", {}), Case::malformed, "v.safetensors: header is not a JSON object");
    expectVoiceError(safetensors("{\"x\":{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[0,4,8]}}", zeros(8)),
                     Case::malformed, "v.safetensors: malformed entry 'x'");
    expectVoiceError(safetensors("{\"x\":{\"dtype\":\"F32\",\"shape\":[\"a\"],\"data_offsets\":[0,4]}}", zeros(4)),
                     Case::malformed, "v.safetensors: bad shape for 'x'");
    expectVoiceError(safetensors("{\"x\":{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[0,\"4\"]}}", zeros(4)),
                     Case::malformed, "v.safetensors: bad offsets for 'x'");
    expectVoiceError(safetensors("{" + entry("x", "U8", "[0]", 10, 5) + "}", zeros(16)), Case::invalidSize,
                     "v.safetensors: negative span for 'x'", 10, 5);
    const std::string overflowing = "{" + entry("x", "U8", "[8]", 0, 8) + "}";
    expectVoiceError(safetensors(overflowing, zeros(4)), Case::invalidSize, "v.safetensors: tensor 'x' overflows file",
                     static_cast<std::int64_t>(8 + overflowing.size() + 4), static_cast<std::int64_t>(8 + overflowing.size() + 8));
    // A member that is no object (a number) is skipped, like the metadata.
    expectVoiceError(safetensors("{\"n\":3,\"__metadata__\":{\"a\":\"b\"}}", {}), Case::invalidSize,
                     "v.safetensors: no transformer.layers.*.self_attn/cache entries", 1, 0);
}

TEST_F(PocketTtsConstantsLoaderTest, RefusesNegativeOverlappingAndMisSizedSpans) {
    expectVoiceError(safetensors("{" + entry("x", "U8", "[4]", -4, 0) + "}", zeros(8)), Case::invalidSize,
                     "v.safetensors: negative offset for 'x'", 0, -4);
    expectVoiceError(safetensors("{\"x\":{\"dtype\":\"U8\",\"shape\":[-4],\"data_offsets\":[0,0]}}", zeros(8)),
                     Case::malformed, "v.safetensors: bad shape for 'x'");
    expectVoiceError(safetensors("{" + entry("x", "F32", "[2,3]", 0, 20) + "}", zeros(24)), Case::invalidSize,
                     "v.safetensors: tensor 'x' span does not match its shape [2, 3]", 24, 20);
    // The offset tensor reads into the next layer's cache.
    const std::string overlapping = "{" + layerZero() + "," + entry("z", "U8", "[12]", 8196, 8208) + "}";
    expectVoiceError(safetensors(overlapping, zeros(8208)), Case::malformed,
                     "v.safetensors: tensors 'transformer.layers.0.self_attn/offset' and 'z' overlap");
    // Zero-length tensors overlap nothing; unknown dtypes are not sized.
    const std::string fine = "{" + layerZero() + "," + entry("e", "F32", "[0]", 100, 100) + "," +
                             entry("q", "Q4", "[99]", 8200, 8203) + "}";
    writeVoice("fine", safetensors(fine, zeros(8203)));
    EXPECT_EQ(PocketTtsConstantsLoader::loadVoice("fine", root()).cacheSnapshot->layers.size(), 1u);
}

TEST_F(PocketTtsConstantsLoaderTest, ChecksTheSnapshotLayers) {
    const std::string cache1 = entry("transformer.layers.1.self_attn/cache", "F32", "[2,1,1,16,64]", 8200, 16392);
    expectVoiceError(safetensors("{" + layerZero() + "," + cache1 + "}", zeros(16392)), Case::malformed,
                     "v.safetensors: cache/offset layer indices differ (caches: [0, 1], offsets: [0])");
    const std::string cache3 = entry("transformer.layers.3.self_attn/cache", "F32", "[2,1,1,16,64]", 8200, 16392);
    const std::string offset3 = entry("transformer.layers.3.self_attn/offset", "I64", "[1]", 16392, 16400);
    const std::string cache2 = entry("transformer.layers.1.self_attn/cache", "F32", "[2,1,1,16,64]", 16400, 24592);
    const std::string offset2 = entry("transformer.layers.1.self_attn/offset", "I64", "[1]", 24592, 24600);
    expectVoiceError(safetensors("{" + layerZero() + "," + cache2 + "," + offset2 + "," + cache3 + "," + offset3 + "}",
                                 zeros(24600)),
                     Case::invalidSize, "v.safetensors: layer indices not contiguous (gap at 2)", 2, 3);

    auto single = [&](const std::string& shape, std::int64_t bytes, const std::string& dtype = "F32",
                      const std::string& offsetDtype = "I64", const std::string& offsetShape = "[1]",
                      std::int64_t offsetBytes = 8) {
        return safetensors("{" + entry("transformer.layers.0.self_attn/cache", dtype, shape, 0, bytes) + "," +
                               entry("transformer.layers.0.self_attn/offset", offsetDtype, offsetShape, bytes,
                                     bytes + offsetBytes) +
                               "," +
                               entry("transformer.layers.x.self_attn/cache", "U8", "[0]", 0, 0) + "," +
                               entry("transformer.layers.0.mlp", "U8", "[0]", 0, 0) + "}",
                           zeros(static_cast<std::size_t>(bytes + offsetBytes)));
    };
    writeVoice("s200", single("[2,1,200,16,64]", 2 * 200 * 1024 * 4));
    EXPECT_EQ(PocketTtsConstantsLoader::loadVoice("s200", root()).cacheSnapshot->cacheSeqLen, 200);
    expectVoiceError(single("[1,2,200,16,64]", 2 * 200 * 1024 * 4), Case::malformed,
                     "v.safetensors: unexpected cache shape [1, 2, 200, 16, 64]");
    expectVoiceError(single("[2,1,1,16,64]", 2 * 1024 * 2, "F16"), Case::malformed,
                     "v.safetensors: layer 0 cache dtype F16 (want F32)");
    expectVoiceError(single("[2,1,1,16,64]", 8192, "F32", "I32", "[1]", 4), Case::malformed,
                     "v.safetensors: layer 0 offset shape/dtype unexpected ([1], I32)");
    expectVoiceError(single("[2,1,1,16,64]", 8192, "F32", "I64", "[1,1]", 8), Case::malformed,
                     "v.safetensors: layer 0 offset shape/dtype unexpected ([1, 1], I64)");
    const std::string cache1b = entry("transformer.layers.1.self_attn/cache", "F32", "[2,1,2,16,64]", 8200, 24584);
    const std::string offset1b = entry("transformer.layers.1.self_attn/offset", "I64", "[1]", 24584, 24592);
    expectVoiceError(safetensors("{" + layerZero() + "," + cache1b + "," + offset1b + "}", zeros(24592)),
                     Case::malformed,
                     "v.safetensors: cache shape mismatch at layer 1 ([2, 1, 2, 16, 64] vs [2, 1, 1, 16, 64])");
}

}  // namespace
