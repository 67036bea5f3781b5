#pragma once
// A usable PocketTTS pack on disk for the store, synthesis and manager tests (the generated
// stand-ins plus constants and a built-in voice written here), and an in-process double of the
// state path's stateful two-function model.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "PocketTtsTestSupport.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "tts/pockettts/PocketTtsStateModels.hpp"

namespace vocalith::pockettest {

inline fs::path packRootIn(const fs::path& base, const std::string& language = "english") {
    return base / "Models" / "pocket-tts" / "v2.1" / language;
}

inline void copyBundle(const fs::path& from, const fs::path& toFolder, const std::string& name) {
    fs::create_directories(toFolder);
    fs::copy(from, toFolder / name, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Constants of a pack: BOS (32 values summing to 62), a small embedding table, the tokenizer,
// the BOS-before-voice row, the Mimi initial state, and the voice "alba" whose snapshot fills
// `voiceOffset` positions (so the stand-in flow model's end of speech comes soon).
inline void writeConstants(const fs::path& root, std::int64_t voiceOffset = 80) {
    const auto constants = root / "constants_bin";
    std::vector<float> bos(32);
    for (std::size_t i = 0; i < bos.size(); ++i) bos[i] = 0.125f * static_cast<float>(i);
    writeFloats(constants / "bos_emb.bin", bos);
    std::vector<float> table(400 * 1024);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = 0.001f * static_cast<float>(i % 7);
    writeFloats(constants / "text_embed_table.bin", table);
    writeFloats(constants / "bos_before_voice.bin", std::vector<float>(1024, 0.25f));
    fs::copy(englishPack() / "constants_bin" / "tokenizer.model", constants / "tokenizer.model",
             fs::copy_options::overwrite_existing);
    fs::copy(englishPack() / "constants_bin" / "mimi_init_state", constants / "mimi_init_state",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    writeBytes(constants / "alba.safetensors", voiceSnapshot(4, std::vector<std::int64_t>(6, voiceOffset)));
}

// The gpu fp16 pack, ready to load.
inline fs::path writeGpuPack(const fs::path& base) {
    const auto root = packRootIn(base);
    copyBundle(englishPack() / "cond_prefill.mlmodelc", root, "cond_prefill.mlmodelc");
    copyBundle(englishPack() / "flowlm_step.mlmodelc", root, "flowlm_step.mlmodelc");
    copyBundle(englishPack() / "flow_decoder_fused.mlmodelc", root, "flow_decoder_fused.mlmodelc");
    copyBundle(englishPack() / "mimi_decoder.mlmodelc", root, "mimi_decoder.mlmodelc");
    writeConstants(root);
    return root;
}

// The ane-state pack: the state model's bundle is only a marker here (the double stands in).
inline fs::path writeStatePack(const fs::path& base) {
    const auto root = packRootIn(base);
    writeBytes(root / "pocket_state.mlmodelc" / "coremldata.bin", {1});
    copyBundle(englishPack() / "mimi_decoder.mlmodelc", root, "mimi_decoder.mlmodelc");
    writeConstants(root);
    return root;
}

inline fs::path encoderBundle() { return fixtures() / "encoder" / "mimi_encoderv2.mlmodelc"; }

// The double keeps k_cache<i> and v_cache<i> ([1, 512, 16, 64]). "prefill" writes, for each
// window row r, the row's sum at element (position + r) * 1024 of every key buffer (and sum + 1
// in the value buffers); "generate" returns latent = sequence + noise + key0[0] and the logit
// position - 100, and marks its position in key buffer 0 with 1.
struct StateDoubleOptions {
    int layers = 6;
    platform::coreml::MLMultiArrayDataType bufferType = platform::coreml::MLMultiArrayDataType::float16;
    bool withEos = true;
    bool withNewPosition = true;
    std::optional<float> newPosition = std::nullopt;  // what prefill reports instead of position + rows
};

class StateDouble {
public:
    using Array = platform::coreml::MLMultiArray;
    using ArrayPtr = platform::coreml::MLMultiArrayPtr;
    using Type = platform::coreml::MLMultiArrayDataType;

    using Options = StateDoubleOptions;

    class State : public PocketTtsModelState {
    public:
        explicit State(const Options& options) {
            for (int i = 0; i < options.layers; ++i)
                for (const char* kind : {"k_cache", "v_cache"}) {
                    auto buffer = Array::make({1, 512, 16, 64}, options.bufferType);
                    for (std::int64_t j = 0; j < buffer->count(); ++j) buffer->setValue(j, 0.0);
                    buffers[kind + std::to_string(i)] = buffer;
                }
        }
        void withBuffer(const std::string& name, const std::function<void(Array&)>& body) override {
            auto it = buffers.find(name);
            if (it == buffers.end()) throw std::runtime_error("no state " + name);
            body(*it->second);
        }
        std::map<std::string, ArrayPtr> buffers;
    };

    class Function : public PocketTtsStateFunction {
    public:
        Function(bool prefill, Options options, std::shared_ptr<int> calls)
            : prefill_(prefill), options_(options), calls_(std::move(calls)) {}
        std::unique_ptr<platform::coreml::MLFeatureProvider> prediction(const platform::coreml::MLFeatureProvider& input,
                                                                        PocketTtsModelState& modelState) const override {
            ++*calls_;
            auto& state = dynamic_cast<State&>(modelState);
            const auto position = static_cast<std::int64_t>(input.multiArrayValue("position")->value(0));
            std::map<std::string, ArrayPtr> out;
            if (prefill_) {
                const auto conditioning = input.multiArrayValue("conditioning");
                const auto n = static_cast<std::int64_t>(input.multiArrayValue("valid_len")->value(0));
                for (std::int64_t r = 0; r < n; ++r) {
                    double sum = 0;
                    for (std::int64_t d = 0; d < 1024; ++d) sum += conditioning->value(r * 1024 + d);
                    for (int i = 0; i < options_.layers; ++i) {
                        state.buffers["k_cache" + std::to_string(i)]->setValue((position + r) * 1024, sum);
                        state.buffers["v_cache" + std::to_string(i)]->setValue((position + r) * 1024, sum + 1);
                    }
                }
                if (options_.withNewPosition)
                    out["new_position"] = scalar(options_.newPosition.value_or(static_cast<float>(position + n)));
            } else {
                const auto sequence = input.multiArrayValue("sequence");
                const auto noise = input.multiArrayValue("latent_init");
                auto& key0 = *state.buffers["k_cache0"];
                const double mark = key0.value(0);
                auto latent = Array::make({1, 32}, Type::float32);
                for (std::int64_t d = 0; d < 32; ++d) latent->setValue(d, sequence->value(d) + noise->value(d) + mark);
                key0.setValue(position * 1024 + 1, 1.0);
                out["latent_final"] = latent;
                if (options_.withEos) out["is_eos"] = scalar(static_cast<float>(position) - 100.0f);
            }
            return std::make_unique<platform::coreml::MLDictionaryFeatureProvider>(out);
        }
        std::shared_ptr<PocketTtsModelState> makeState() const override { return std::make_shared<State>(options_); }

    private:
        static ArrayPtr scalar(float v) {
            auto a = Array::make({1}, Type::float32);
            a->setValue(0, v);
            return a;
        }
        bool prefill_;
        Options options_;
        std::shared_ptr<int> calls_;
    };

    StateDouble() = default;
    explicit StateDouble(Options options) : options_(options) {}

    PocketTtsStateModels models() const {
        return {std::make_shared<Function>(true, options_, calls), std::make_shared<Function>(false, options_, calls)};
    }
    PocketTtsStateModelLoader loader() const {
        return [this](const fs::path&, platform::coreml::MLComputeUnits) { return models(); };
    }

    std::shared_ptr<int> calls = std::make_shared<int>(0);

private:
    Options options_;
};

}  // namespace vocalith::pockettest
