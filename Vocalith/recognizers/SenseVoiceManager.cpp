#include "recognizers/SenseVoiceManager.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "recognizers/RecognizerModelLoading.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/AudioConverter.hpp"
#include "runtime/LogitsArgmax.hpp"
#include "tavro/Trim.hpp"

namespace vocalith {

namespace senseVoiceCfg = SenseVoiceConfig;
using platform::coreml::MLDictionaryFeatureProvider;

namespace {
const AppLogger& senseVoiceManagerLogger() {
    static const AppLogger log("SenseVoiceManager");
    return log;
}

constexpr std::array<std::string_view, 6> languageTags{"zh", "en", "yue", "ja", "ko", "nospeech"};
}  // namespace

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm)
    : models_(std::move(models)), language_(language), textNorm_(textNorm) {}

SenseVoiceManager SenseVoiceManager::load(SenseVoiceEncoderPrecision precision, const ProgressHandler& progressHandler) {
    return SenseVoiceManager(SenseVoiceModels::downloadAndLoad(precision, progressHandler),
                             senseVoiceCfg::defaultLanguage, senseVoiceCfg::defaultTextNorm);
}

std::string SenseVoiceManager::transcribe(const std::filesystem::path& audioURL) {
    return transcribeDetailed(AudioConverter(16000.0, false).resampleAudioFile(audioURL)).text;
}

std::string SenseVoiceManager::transcribe(const std::vector<float>& audio) { return transcribeDetailed(audio).text; }

SenseVoiceTranscription SenseVoiceManager::transcribeDetailed(const std::vector<float>& audio) {
    std::lock_guard lock(mutex_);
    return splitTags(decodeRaw(audio));
}

std::string SenseVoiceManager::decodeRaw(const std::vector<float>& audio) const {
    const auto features = recognizers::runWaveformModel(*models_.preprocessor, audio, senseVoiceCfg::waveformScale,
                                                        "SenseVoice preprocessor");
    recognizers::requireDimension(features, 3, 2, senseVoiceCfg::featureDim, "SenseVoice preprocessor", "features");
    std::int64_t frames = features->shape()[1];
    if (frames > senseVoiceCfg::maxFrames) {
        senseVoiceManagerLogger().warning("Audio exceeds max length; truncating " + std::to_string(frames) +
                                          " \u2192 " + std::to_string(senseVoiceCfg::maxFrames) + " frames");
        frames = senseVoiceCfg::maxFrames;
    }
    const int bucket = senseVoiceCfg::pickBucket(static_cast<int>(frames));
    const auto speech = recognizers::paddedFeatures(*features, frames, bucket, senseVoiceCfg::featureDim);
    const auto out = models_.encoder->prediction(
        MLDictionaryFeatureProvider({{"speech", speech},
                                     {"speech_lengths", recognizers::int32Scalar(static_cast<std::int32_t>(frames))},
                                     {"language", recognizers::int32Scalar(language_)},
                                     {"textnorm", recognizers::int32Scalar(textNorm_)}}));
    const auto logits = recognizers::requireArrayOutput(*out, "ctc_logits", "SenseVoice encoder");
    recognizers::requireDimension(logits, 3, 2, 1, "SenseVoice encoder", "ctc_logits");
    // Frames went in: an encoder that gives none back is broken, not silent.
    if (frames > 0) recognizers::requireDimension(logits, 3, 1, 1, "SenseVoice encoder", "ctc_logits");
    recognizers::requireScoresFor(*logits, 2, recognizers::vocabularyReach(models_.vocabulary), "SenseVoice encoder",
                                  "ctc_logits");
    const std::int64_t valid = frames + senseVoiceCfg::numQueryTokens;
    const int decoded = static_cast<int>(std::min(logits->shape()[1], valid));

    std::string pieces;
    int previous = -1;
    std::vector<int> best;
    try {
        best = LogitsArgmax::argmaxPerFrame(*logits, decoded);
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(std::string("SenseVoice encoder: ") + e.what());
    }
    for (int id : best) {
        if (id != senseVoiceCfg::blankId && id != previous) {
            const auto it = models_.vocabulary.find(id);
            if (it != models_.vocabulary.end()) pieces += it->second;
        }
        previous = id;
    }
    return recognizers::joinPieces(pieces);
}

SenseVoiceTranscription SenseVoiceManager::splitTags(const std::string& raw) {
    SenseVoiceTranscription result;
    std::string text;
    std::size_t copied = 0;
    // Matches of "<|" [^|]* "|>", leftmost first, as the tag pattern reads.
    for (std::size_t p = raw.find("<|"); p != std::string::npos; p = raw.find("<|", p)) {
        const std::size_t bar = raw.find('|', p + 2);
        if (bar == std::string::npos) break;
        if (bar + 1 < raw.size() && raw[bar + 1] == '>') {
            result.tags.push_back(raw.substr(p + 2, bar - p - 2));
            text += raw.substr(copied, p - copied);
            copied = bar + 2;
            p = copied;
        } else {
            ++p;
        }
    }
    text += raw.substr(copied);
    result.text = tavro::trimmedAscii(text, " \t");
    for (const auto& tag : result.tags) {
        if (std::find(languageTags.begin(), languageTags.end(), tag) != languageTags.end()) {
            result.language = tag;
            break;
        }
    }
    if (!result.language && !result.tags.empty()) result.language = result.tags.front();
    return result;
}

}  // namespace vocalith
