#include <gtest/gtest.h>

#include <map>
#include <set>

#include "../streaming/EouTestSupport.hpp"
#include "NemotronTestSupport.hpp"
#include "coreml/MLModel.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"

using namespace vocalith;
using eoutest::ScopedEnv;
namespace fs = std::filesystem;

namespace {

using nemotrontest::folder;
using nemotrontest::kChunk;

// Predictions asked of each loaded decoder-side model, by bundle name.
std::map<std::string, std::uint64_t> calls(StreamingNemotronMultilingualAsrManager& m) {
    const auto& s = m.state().models;
    std::map<std::string, std::uint64_t> out;
    auto add = [&](const char* name, const std::shared_ptr<platform::coreml::MLModel>& model) {
        if (model) out[name] = model->predictionCount();
    };
    add("encoder", s.encoder);
    add("decoder", s.decoder);
    add("joint", s.joint);
    add("decoder_joint", s.decoderJoint);
    add("decoder_joint_argmax", s.decoderJointArgmax);
    add("decoder_joint_noencproj", s.decoderJointNoEncProj);
    add("joint_noencproj_batched", s.jointNoEncProjBatched);
    return out;
}

std::map<std::string, std::uint64_t> diff(const std::map<std::string, std::uint64_t>& after,
                                          const std::map<std::string, std::uint64_t>& before) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& [name, n] : after) {
        const auto it = before.find(name);
        const std::uint64_t d = n - (it == before.end() ? 0 : it->second);
        if (d) out[name] = d;
    }
    return out;
}

std::set<std::string> used(const std::map<std::string, std::uint64_t>& d) {
    std::set<std::string> out;
    for (const auto& [name, n] : d)
        if (name != "encoder") out.insert(name);
    return out;
}

}  // namespace

TEST(NemotronDecodePath, ArrangementTableWithAndWithoutBias) {
    ScopedEnv spec("VOCALITH_ENABLE_SMART_SPECULATIVE", std::nullopt);
    struct Row {
        const char* folder;
        bool bias;
        std::set<std::string> models;  // the decoder-side models that ran
        bool script;                   // the preferred path's script came out (decoys say "w13")
    };
    const std::vector<Row> rows{
        {"bare", false, {"decoder", "joint"}, true},
        {"bare", true, {"decoder", "joint"}, true},
        {"merged_only", false, {"decoder_joint"}, true},
        {"merged_only", true, {"decoder_joint"}, true},
        {"merged_bare", false, {"decoder_joint"}, true},
        {"merged_bare", true, {"decoder_joint"}, true},
        {"noencproj_merged", false, {"decoder_joint_noencproj"}, true},
        {"noencproj_merged", true, {"decoder_joint_noencproj"}, true},
        {"argmax_only", false, {"decoder_joint_argmax"}, true},
        {"argmax_only", true, {"decoder_joint_argmax"}, true},  // no logits: the bias is disabled
        // Arg-max beside the bare pair: without a bias arg-max, with one the logits of the pair
        // (whose joint is a decoy here).
        {"all_fused", false, {"decoder_joint_argmax"}, true},
        {"all_fused", true, {"decoder", "joint"}, false},
        // Arg-max beside decoder_joint, which the loader skips and a vocabulary loads (a decoy).
        {"argmax_merged", false, {"decoder_joint_argmax"}, true},
        {"argmax_merged", true, {"decoder_joint"}, false},
        {"bare_batched", false, {"decoder", "joint", "joint_noencproj_batched"}, true},
        {"bare_batched", true, {"decoder", "joint", "joint_noencproj_batched"}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.folder) + (r.bias ? " biased" : " plain"));
        StreamingNemotronMultilingualAsrManager m;
        // A boost under the one-hot margin: the bias chooses the path but never flips a token.
        if (r.bias) m.setCustomVocabulary({CustomVocabularyTerm("Bonjour", 0.5f)});
        m.loadModels(folder(r.folder));
        m.reset();
        const auto before = calls(m);
        const std::vector<float> audio(4 * kChunk, 0.0f);
        m.process(std::span<const float>(audio));
        const auto d = diff(calls(m), before);
        EXPECT_EQ(used(d), r.models);
        EXPECT_EQ(d.at("encoder"), 4u);
        const auto ids = m.state().decode.accumulatedTokenIds;
        if (r.script) EXPECT_EQ(ids, (std::vector<int>{20, 10, 11, 12}));
        else EXPECT_EQ(ids.front(), 13);
    }
}

TEST(NemotronDecodePath, AnAllBlankChunkCostsOneStepPerFrameOrOneWindow) {
    ScopedEnv spec("VOCALITH_ENABLE_SMART_SPECULATIVE", std::nullopt);
    struct Row {
        const char* folder;
        std::map<std::string, std::uint64_t> perChunk;
    };
    // The second chunk (frames 2 and 3) holds no token.
    for (const Row& r : {Row{"bare", {{"encoder", 1}, {"decoder", 2}, {"joint", 2}}},
                         Row{"merged_only", {{"encoder", 1}, {"decoder_joint", 2}}},
                         Row{"argmax_only", {{"encoder", 1}, {"decoder_joint_argmax", 2}}},
                         Row{"bare_batched", {{"encoder", 1}, {"decoder", 1}, {"joint_noencproj_batched", 1}}}}) {
        SCOPED_TRACE(r.folder);
        StreamingNemotronMultilingualAsrManager m;
        m.loadModels(folder(r.folder));
        m.reset();
        const std::vector<float> chunk(kChunk, 0.0f);
        m.process(std::span<const float>(chunk));
        const auto tokens = m.state().decode.accumulatedTokenIds.size();
        const auto before = calls(m);
        m.process(std::span<const float>(chunk));
        EXPECT_EQ(diff(calls(m), before), r.perChunk);
        EXPECT_EQ(m.state().decode.accumulatedTokenIds.size(), tokens);
    }
}
