#pragma once
// The synthesizer's static operations, gathered: KV cache and prefill, frame generation, the
// Mimi decoder state and the text chunker.
#include "tts/pockettts/PocketTtsFrameGeneration.hpp"
#include "tts/pockettts/PocketTtsKVCache.hpp"
#include "tts/pockettts/PocketTtsMimiDecoder.hpp"
#include "tts/pockettts/PocketTtsTextChunking.hpp"
