#pragma once
// The embedding tables the Chatterbox engines apply outside their models, and the default voice:
// read from safetensors files and checked against the dimensions the models expect.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vocalith {

struct ChatterboxTables {
    // Row-major: row r starts at r x cols.
    struct Table {
        std::int64_t rows = 0;
        std::int64_t cols = 0;
        std::vector<float> values;

        const float* row(std::int64_t r) const { return values.data() + r * cols; }
    };

    struct Nano {
        Table textEmb;
        Table speechEmb;
    };

    struct Voice {
        Table condEmb;                          // "t3_cond_emb"
        std::vector<std::int32_t> promptTokens; // "prompt_token"
        Table promptFeat;                       // "prompt_feat", 80 values per frame
        std::vector<float> embedding;           // "embedding", 192 values
    };

    Table textEmb;    // "text_emb"
    Table speechEmb;  // "speech_emb"
    Table textPos;    // "text_pos_emb"
    Table speechPos;  // "speech_pos_emb"

    static ChatterboxTables load(const std::filesystem::path& tablesURL);
    static Voice loadVoice(const std::filesystem::path& voiceURL);
    // Throw ChatterboxError malformedAsset when the tables or the voice do not fit the models.
    static void validate(const ChatterboxTables& tables, const Voice& voice);
    static void validate(const Nano& tables, const Voice& voice);
};

}  // namespace vocalith
