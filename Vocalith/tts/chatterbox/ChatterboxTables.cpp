#include "tts/chatterbox/ChatterboxTables.hpp"

#include "tts/chatterbox/ChatterboxConstants.hpp"
#include "tts/chatterbox/ChatterboxError.hpp"
#include "tts/chatterbox/SafetensorsFile.hpp"

namespace vocalith {
namespace {

void validateVoice(const ChatterboxTables::Voice& voice, std::int64_t hidden) {
    const auto bad = [] { return ChatterboxError::malformedAsset("voice dimensions mismatch"); };
    if (voice.condEmb.cols != hidden) throw bad();
    if (voice.promptFeat.cols != 80) throw bad();
    if (voice.promptFeat.rows > ChatterboxConstants::melFrameBucket ||
        voice.promptFeat.rows != 2 * static_cast<std::int64_t>(voice.promptTokens.size())) {
        throw bad();
    }
    if (voice.embedding.size() != 192) throw bad();
}

}  // namespace

ChatterboxTables ChatterboxTables::load(const std::filesystem::path& tablesURL) {
    const SafetensorsFile file(tablesURL);
    ChatterboxTables t;
    t.textEmb = file.table("text_emb");
    t.speechEmb = file.table("speech_emb");
    t.textPos = file.table("text_pos_emb");
    t.speechPos = file.table("speech_pos_emb");
    return t;
}

ChatterboxTables::Voice ChatterboxTables::loadVoice(const std::filesystem::path& voiceURL) {
    const SafetensorsFile file(voiceURL);
    Voice v;
    v.condEmb = file.table("t3_cond_emb");
    v.promptFeat = file.table("prompt_feat");
    v.promptTokens = file.int32Values("prompt_token");
    v.embedding = file.table("embedding").values;
    return v;
}

void ChatterboxTables::validate(const ChatterboxTables& tables, const Voice& voice) {
    using namespace ChatterboxConstants;
    const auto bad = [] { return ChatterboxError::malformedAsset("tables dimensions mismatch"); };
    for (const Table* t : {&tables.textEmb, &tables.speechEmb, &tables.textPos, &tables.speechPos}) {
        if (t->cols != hiddenSize) throw bad();
    }
    if (tables.textEmb.rows < textVocabSize) throw bad();
    if (tables.speechEmb.rows < outputVocabSize) throw bad();
    if (tables.textPos.rows < prefillLength) throw bad();
    if (tables.speechPos.rows < maxContext) throw bad();
    validateVoice(voice, hiddenSize);
}

void ChatterboxTables::validate(const Nano& tables, const Voice& voice) {
    const auto bad = [] { return ChatterboxError::malformedAsset("tables dimensions mismatch"); };
    if (tables.textEmb.cols != 768 || tables.speechEmb.cols != 768) throw bad();
    if (tables.textEmb.rows < 50276) throw bad();
    if (tables.speechEmb.rows < 6563) throw bad();
    validateVoice(voice, 768);
}

}  // namespace vocalith
