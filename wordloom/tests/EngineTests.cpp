#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "CohereEngine.hpp"
#include "CohereLoadError.hpp"
#include "mlx/Ops.hpp"
#include "mlx/Safetensors.hpp"

using namespace wordloom;
namespace mx = platform::mlx;
namespace fs = std::filesystem;

namespace {

fs::path model(const std::string& name) { return fs::path(TAVRO_TEST_MODELS_DIR) / name; }

std::vector<float> tone(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = 0.3f * std::sin(0.05f * static_cast<float>(i)) + 0.1f * std::sin(0.31f * static_cast<float>(i));
    return v;
}

struct ModelCopy {
    fs::path path;
    explicit ModelCopy(const std::string& name) {
        char tmpl[] = "/tmp/wordloom-model-XXXXXX";
        path = mkdtemp(tmpl);
        fs::copy(model(name), path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    ~ModelCopy() { fs::remove_all(path); }
    void editConfig(const std::function<void(nlohmann::json&)>& edit) const {
        std::ifstream in(path / "config.json");
        nlohmann::json j = nlohmann::json::parse(in);
        edit(j);
        std::ofstream(path / "config.json") << j.dump();
    }
    void editWeights(const std::function<void(mx::ArrayMap&)>& edit) const {
        mx::ArrayMap w = mx::loadSafetensors((path / "model.safetensors").string());
        edit(w);
        mx::saveSafetensors((path / "model.safetensors").string(), w);
    }
    std::string loadError() const {
        try {
            CohereEngine::load(path.string());
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
};

std::vector<std::int32_t> ids(const CohereEngine& e, const std::vector<std::string>& pieces) { return e.tokenizer().idsForPieces(pieces); }

}  // namespace

TEST(CohereEngineModel, SuccessorModelDetectsItsLanguageAndDecodesItsWords) {
    const auto engine = CohereEngine::load(model("wordloom-tiny").string());
    EXPECT_EQ(engine->vad(), nullptr);
    EXPECT_NE(engine->model().bridgeProj, nullptr);
    EncodedAudio audio = engine->encode(tone(16000));
    EXPECT_EQ(audio.encoded.shape(), (mx::Shape{1, 13, 48}));
    EXPECT_FALSE(audio.caches);

    const LanguageDetection d = engine->detectLanguage(audio, {}, {});
    EXPECT_EQ(d.language, "fr");
    EXPECT_GT(d.confidence, 0.99);
    ASSERT_TRUE(audio.caches);
    EXPECT_EQ(audio.cachedLength, 3);
    const auto tokens = engine->greedyDecode(audio, d.language, true);
    EXPECT_EQ(tokens, ids(*engine, {"\xE2\x96\x81hello", "\xE2\x96\x81world"}));
    EXPECT_EQ(engine->tokenizer().decode(tokens), "hello world");
    // Decoding twice, or without the stored prefix caches, gives the same ids.
    EXPECT_EQ(engine->greedyDecode(audio, "fr", true), tokens);
    EXPECT_EQ(engine->greedyDecode(engine->encode(tone(8000)), "en", false), tokens);
    // Short and empty audio encode too.
    EXPECT_EQ(engine->encode({}).encoded.shape(1), 1);
    // Audio past the frames the encoder attends over at once is refused, not encoded.
    try {
        engine->encode(std::vector<float>(std::size_t{2048} * 1280));
        ADD_FAILURE() << "an over-long buffer was encoded";
    } catch (const CohereLoadError& e) {
        EXPECT_EQ(std::string(e.what()), "audio of 2621440 samples makes 2049 encoder frames, more than the 2048 the encoder attends over at once");
    }

    // Candidates without a token leave "en" with confidence 0 but still store the caches.
    EncodedAudio other = engine->encode(tone(4000));
    const auto none = engine->detectLanguage(other, {"xx", "yy"}, {});
    EXPECT_EQ(none.language, "en");
    EXPECT_EQ(none.confidence, 0.0);
    EXPECT_TRUE(other.caches);
    EXPECT_EQ(engine->languageCandidates({"xx", "de", "en"}), (std::vector<std::string>{"de", "en"}));
    // Restricting the candidates to languages the model gives little weight picks among them.
    const auto restricted = engine->detectLanguage(other, {"en", "de"}, {});
    EXPECT_TRUE(restricted.language == "en" || restricted.language == "de");
    EXPECT_LT(restricted.confidence, 0.99);
}

TEST(CohereEngineModel, NoSpeechLimitAndRepetition) {
    const auto silent = CohereEngine::load(model("wordloom-tiny-nospeech").string());
    EXPECT_TRUE(silent->greedyDecode(silent->encode(tone(16000)), "en", true).empty());

    // A looping chain is cut to one copy once the three-token phrase repeats six times.
    const auto loop = CohereEngine::load(model("wordloom-tiny-loop").string());
    const auto cut = loop->greedyDecode(loop->encode(tone(16000)), "en", true);
    EXPECT_EQ(loop->tokenizer().decode(cut), "hello world again");

    ModelCopy limited("wordloom-tiny-loop");
    limited.editConfig([](nlohmann::json& j) { j["transf_decoder"]["config_dict"]["max_sequence_length"] = 19; });
    const auto l = CohereEngine::load(limited.path.string());
    const auto capped = l->greedyDecode(l->encode(tone(16000)), "en", true);
    EXPECT_EQ(capped.size(), 10u);  // 19 positions less the 9 prompt tokens
    limited.editConfig([](nlohmann::json& j) { j["transf_decoder"]["config_dict"]["max_sequence_length"] = 9; });
    const auto z = CohereEngine::load(limited.path.string());
    EXPECT_TRUE(z->greedyDecode(z->encode(tone(16000)), "en", true).empty());
}

TEST(CohereEngineModel, QuantizedCheckpointMatchesTheFloatOne) {
    const auto f = CohereEngine::load(model("wordloom-tiny").string());
    const auto q = CohereEngine::load(model("wordloom-tiny-q8").string());
    std::vector<std::string> quantizedKeys;
    for (const auto& [key, slot] : q->model().namedParameters())
        if (key.ends_with(".scales")) quantizedKeys.push_back(key);
    ASSERT_FALSE(quantizedKeys.empty());
    for (const auto& k : quantizedKeys) EXPECT_TRUE(k.starts_with("decoder.")) << k;  // exactly the decoder's layers
    EXPECT_FALSE(q->model().lmHead.isQuantized());

    const auto audio = tone(12000);
    EncodedAudio ea = f->encode(audio), qa = q->encode(audio);
    EXPECT_EQ(q->greedyDecode(qa, q->detectLanguage(qa, {}, {}).language, true), f->greedyDecode(ea, "fr", true));
    const auto prompt = f->tokenizer().promptIDs("fr", true);
    const auto lf = f->lastLogits(f->decodeStep(prompt, 0, ea.encoded, std::nullopt, 0)).toFloats();
    const auto lq = q->lastLogits(q->decodeStep(prompt, 0, qa.encoded, std::nullopt, 0)).toFloats();
    for (std::size_t i = 0; i < lf.size(); ++i) EXPECT_NEAR(lq[i], lf[i], 0.1f);
}

TEST(CohereEngineModel, LoadErrorsCarryTheirMessages) {
    {
        ModelCopy m("wordloom-tiny");
        m.editWeights([](mx::ArrayMap& w) { w.erase("preprocessor.featurizer.window"); });
        EXPECT_EQ(m.loadError(), "checkpoint is missing the preprocessor filterbank/window");
    }
    {
        ModelCopy m("wordloom-tiny");
        m.editWeights([](mx::ArrayMap& w) { w["encoder.stray"] = mx::zeros({2}); });
        const std::string e = m.loadError();
        EXPECT_EQ(e.rfind("checkpoint does not match the model: ", 0), 0u) << e;
        EXPECT_NE(e.find("encoder.stray"), std::string::npos) << e;
    }
    {
        ModelCopy m("wordloom-tiny");
        m.editWeights([](mx::ArrayMap& w) { w["lm_head.bias"] = mx::zeros({31}); });
        EXPECT_EQ(m.loadError().rfind("checkpoint does not match the model: ", 0), 0u);
    }
    {
        // Equal widths would build no bridge and leave its weights over, but the configuration's
        // encoder width is the first thing that disagrees with this checkpoint.
        ModelCopy m("wordloom-tiny");
        m.editConfig([](nlohmann::json& j) { j["encoder"]["d_model"] = 48; });
        EXPECT_EQ(m.loadError(), "checkpoint does not match the model: config.json encoder.d_model is 48, but the checkpoint's "
                                 "encoder.subsampling.out.bias has shape [16]");
    }
    {
        // Without the bridge's tensors the widths still differ, so the network misses them.
        ModelCopy m("wordloom-tiny");
        m.editWeights([](mx::ArrayMap& w) {
            w.erase("bridge_proj.weight");
            w.erase("bridge_proj.bias");
        });
        const std::string e = m.loadError();
        EXPECT_EQ(e.rfind("checkpoint does not match the model: ", 0), 0u) << e;
        EXPECT_NE(e.find("bridge_proj"), std::string::npos) << e;
    }
    {
        // Prompt ids past the model's token table would only fail once decoding began.
        ModelCopy m("wordloom-tiny");
        m.editConfig([](nlohmann::json& j) { j["vocab_size"] = 31; });
        EXPECT_EQ(m.loadError(), "vocab.json holds 32 pieces, more than vocab_size 31");
    }
    {
        ModelCopy m("wordloom-tiny");
        m.editConfig([](nlohmann::json& j) { j["encoder"]["n_heads"] = 0; });
        EXPECT_EQ(m.loadError(), "config.json: \"encoder.n_heads\": expected 1 to 1048576, got 0");
        EXPECT_THROW(CohereEngine::load(m.path.string()), ConfigDecodingError);
    }
    {
        // Within every field's range, but d_model 64 does not divide among 3 heads.
        ModelCopy m("wordloom-tiny");
        m.editConfig([](nlohmann::json& j) { j["encoder"]["n_heads"] = 3; });
        EXPECT_EQ(m.loadError().rfind("invalid config.json: ", 0), 0u) << m.loadError();
        EXPECT_THROW(CohereEngine::load(m.path.string()), CohereLoadError);
    }
    {
        ModelCopy m("wordloom-tiny");
        m.editConfig([](nlohmann::json& j) { j["encoder"].erase("feat_in"); });
        EXPECT_THROW(CohereEngine::load(m.path.string()), ConfigDecodingError);
    }
    {
        ModelCopy m("wordloom-tiny");
        fs::remove(m.path / "vocab.json");
        EXPECT_FALSE(m.loadError().empty());
        fs::remove(m.path / "config.json");
        EXPECT_FALSE(m.loadError().empty());
    }
    {
        ModelCopy m("wordloom-tiny");
        fs::remove(m.path / "model.safetensors");
        EXPECT_THROW(CohereEngine::load(m.path.string()), mx::Error);
    }
    {
        // An empty "vad" folder loads without voice activity; unloadable weights there fail the load.
        ModelCopy m("wordloom-tiny");
        fs::create_directory(m.path / "vad");
        EXPECT_EQ(CohereEngine::load(m.path.string())->vad(), nullptr);
        std::ofstream(m.path / "vad" / "model.safetensors") << "garbage";
        EXPECT_THROW(CohereEngine::load(m.path.string()), mx::Error);
    }
}
