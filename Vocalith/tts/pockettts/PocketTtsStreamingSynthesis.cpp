#include <thread>

#include "foundation/TaskCancellation.hpp"
#include "tts/pockettts/PocketTtsConstants.hpp"
#include "tts/pockettts/PocketTtsModelStore.hpp"
#include "tts/pockettts/PocketTtsSession.hpp"
#include "tts/pockettts/PocketTtsSynthesis.hpp"
#include "tts/pockettts/PocketTtsSynthesisSupport.hpp"
#include "tts/pockettts/PocketTtsSynthesizerLog.hpp"
#include "tts/pockettts/PocketTtsTextChunking.hpp"

namespace vocalith::PocketTtsSynthesizer {

namespace {

// Everything one stream's generation needs; only the Mimi state and the random state change,
// and both run on from chunk to chunk.
struct StreamingGenerator {
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    PocketTtsVoiceData voiceData;
    std::vector<TextChunk> chunks;
    PocketTtsModelStore::ModelPtr condModel, condPrefillModel;
    bool useCondPrefill = false;
    PocketTtsModelStore::ModelPtr stepModel, flowModel, mimiModel;
    PocketTtsLayerKeys condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    PocketTtsLayerKeys flowlmLayerKeys;
    PocketTtsMimiKeys mimiKeys;
    MimiState mimiState;
    SeededRNG rng{0};
    int chunkCount = 0;
    float temperature = 0.7f;
    PocketTtsLanguage language = PocketTtsLanguage::english;

    void generate(PocketTtsFrameStream::Channel& continuation, std::stop_token stop) {
        const auto& logger = synthesizerLogger();
        for (int c = 0; c < chunkCount; ++c) {
            const auto& chunk = chunks[static_cast<std::size_t>(c)];
            const auto normalized = normalizeText(chunk.text, chunk.isMidSentence, language);
            logger.info("Stream chunk " + std::to_string(c + 1) + "/" + std::to_string(chunkCount) + ": '" +
                        normalized.text + "'");
            const auto ids = normalized.text.empty() ? std::vector<int>{} : constants->tokenizer.encode(normalized.text);
            const auto embeddings = embedTokens(ids, *constants);
            auto state = prefillKVCache(voiceData, embeddings, constants->bosBeforeVoice, *condModel, condLayerKeys,
                                        *condPrefillModel, condPrefillLayerKeys, useCondPrefill);
            if (stop.stop_requested()) break;
            const IoFrameModels models{*stepModel, flowlmLayerKeys, *flowModel, *mimiModel, mimiKeys};
            generateIoChunkFrames(
                state, constants->bosEmbedding, chunk.text, normalized.framesAfterEos, temperature, models, mimiState,
                rng,
                [&](AudioFrame frame) {
                    frame.chunkIndex = c;
                    frame.chunkCount = chunkCount;
                    continuation.yield(std::move(frame));
                },
                stop,
                [&](std::int64_t step) {
                    logger.info("Stream chunk " + std::to_string(c + 1) + " EOS at step " + std::to_string(step));
                });
            if (stop.stop_requested()) break;
        }
        continuation.finish();
    }
};

PocketTtsFrameStream makeStream(std::shared_ptr<StreamingGenerator> generator) {
    auto channel = std::make_shared<PocketTtsFrameStream::Channel>();
    std::jthread worker([generator, channel](std::stop_token stop) {
        platform::foundation::TaskCancellation::Scope scope(stop);
        try {
            generator->generate(*channel, stop);
        } catch (...) {
            channel->finish(std::current_exception());
        }
    });
    const auto stopper = worker.get_stop_source();
    channel->setOnTermination([stopper]() mutable { stopper.request_stop(); });
    return PocketTtsFrameStream(channel, {}, std::move(worker));
}

}  // namespace

PocketTtsFrameStream synthesizeStreaming(const std::string& text, const std::string& voice, float temperature,
                                         std::optional<std::uint64_t> seed, int maxTokensPerChunk,
                                         PocketTtsLanguage language) {
    const auto store = requireModelStore();
    const auto voiceData = store->voiceData(voice);
    return synthesizeStreaming(text, voiceData, temperature, seed, maxTokensPerChunk, language);
}

PocketTtsFrameStream synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                         float temperature, std::optional<std::uint64_t> seed, int maxTokensPerChunk,
                                         PocketTtsLanguage language) {
    const auto store = requireModelStore();
    synthesizerLogger().info("PocketTTS streaming synthesis with custom voice: '" + text + "'");
    const auto position = voiceCachePosition(voiceData);
    const int maxTokens = effectiveMaxTokensPerChunk(maxTokensPerChunk, static_cast<int>(position));

    if (store->placement() == PocketTtsModelPlacement::aneState) {
        auto session = makeStateSession(voiceData, temperature, seed, language, maxTokens);
        session->enqueue(text);
        session->finish();
        // The stream keeps the session alive until it is dropped.
        return PocketTtsFrameStream(session->frames().channel(), session);
    }

    const auto loaded = store->snapshot();
    auto generator = std::make_shared<StreamingGenerator>();
    generator->constants = required(loaded.constants, "PocketTTS constants not loaded");
    generator->chunks = chunkTextWithMetadata(
        text, generator->constants->tokenizer, maxTokens,
        std::min<int>(maxTokens, static_cast<int>(PocketTtsConstants::preferredTokensPerChunk)),
        static_cast<int>(position), language);
    generator->condModel = required(loaded.condStep, "PocketTTS cond_step model not loaded");
    generator->stepModel = required(loaded.flowlmStep, "PocketTTS flowlm_step model not loaded");
    generator->flowModel = required(loaded.flowDecoder, "PocketTTS flow_decoder model not loaded");
    generator->mimiModel = required(loaded.mimiDecoder, "PocketTTS mimi_decoder model not loaded");
    generator->condLayerKeys = required(loaded.condLayerKeys, "PocketTTS cond_step layer keys not discovered");
    generator->useCondPrefill = loaded.condPrefill && loaded.condPrefillLayerKeys;
    generator->condPrefillModel = generator->useCondPrefill ? loaded.condPrefill : loaded.condStep;
    generator->condPrefillLayerKeys = loaded.condPrefillLayerKeys;
    generator->flowlmLayerKeys = required(loaded.flowlmLayerKeys, "PocketTTS flowlm_step layer keys not discovered");
    generator->mimiKeys = required(loaded.mimiKeys, "PocketTTS mimi_decoder keys not discovered");
    const auto& root = required(loaded.languageRoot, "PocketTTS repository not loaded");
    generator->mimiState = loadMimiInitialState(root, generator->mimiKeys);
    generator->rng = SeededRNG(resolvedSeed(seed));
    generator->voiceData = voiceData;
    generator->chunkCount = static_cast<int>(generator->chunks.size());
    generator->temperature = temperature;
    generator->language = language;
    return makeStream(std::move(generator));
}

}  // namespace vocalith::PocketTtsSynthesizer
