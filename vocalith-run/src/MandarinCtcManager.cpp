#include "MandarinCtcManager.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>

#include <nlohmann/json.hpp>

#include "CLIError.hpp"
#include "coreml/CheckedValues.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/ModelOutput.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"
#include "tavro/JsonFields.hpp"
#include "tavro/InputFile.hpp"
#include "tavro/VocabularyFile.hpp"
#include "asr/Tokenizer.hpp"

namespace vocalith_run {

namespace {

namespace ml = platform::coreml;
constexpr std::string_view kWordMark = "\u2581";

// Every frame's scores must reach the blank, or no frame could ever be blank.
void requireBlankScore(const ml::MLModel& decoder) {
    const auto& outputs = decoder.modelDescription().outputDescriptionsByName;
    const auto it = outputs.find("ctc_logits");
    if (it == outputs.end() || !it->second.multiArrayConstraint) return;  // refused by requireOutputs
    const auto& shape = it->second.multiArrayConstraint->shape;
    if (shape.empty() || (shape.size() == 3 && (shape[2] < 0 || shape[2] > MandarinCtcManager::kBlankId))) return;
    throw CLIError::daemonError("Mandarin decoder output ctc_logits has shape " + ml::shapeText(shape) +
                                ", needed [1, frames, more than " + std::to_string(MandarinCtcManager::kBlankId) + "]");
}

}  // namespace

MandarinCtcManager::MandarinCtcManager(const std::filesystem::path& directory) {
    const std::filesystem::path preprocessorPath = directory / "Preprocessor.mlmodelc";
    const std::filesystem::path encoderPath = directory / "Encoder-v2-int8.mlmodelc";
    const std::filesystem::path decoderPath = directory / "Decoder.mlmodelc";
    const std::filesystem::path vocabPath = directory / "vocab.json";
    for (const auto* path : {&preprocessorPath, &encoderPath, &decoderPath, &vocabPath}) {
        std::error_code ec;
        if (!std::filesystem::exists(*path, ec)) {
            throw CLIError::daemonError("Mandarin model file missing: " + path->string());
        }
    }
    const auto configuration = vocalith::MLModelConfigurationUtils::defaultConfiguration(ml::MLComputeUnits::cpuAndNeuralEngine);
    preprocessor_ = ml::MLModel::load(preprocessorPath, configuration);
    encoder_ = ml::MLModel::load(encoderPath, configuration);
    decoder_ = ml::MLModel::load(decoderPath, configuration);
    // An output a window reads, renamed in another export, is refused here rather than by every call.
    try {
        ml::requireOutputs(preprocessor_->modelDescription(), "Mandarin preprocessor", {"mel", "mel_length"});
        ml::requireOutputs(encoder_->modelDescription(), "Mandarin encoder", {"encoder_output"});
        ml::requireOutputs(decoder_->modelDescription(), "Mandarin decoder", {"ctc_logits"});
    } catch (const ml::ModelOutputError& e) {
        throw CLIError::daemonError(e.what());
    }
    requireBlankScore(*decoder_);
    vocabulary_ = loadVocabulary(vocabPath);
    const auto& outputs = decoder_->modelDescription().outputDescriptionsByName;
    if (const auto it = outputs.find("ctc_logits"); it != outputs.end() && it->second.multiArrayConstraint) {
        const auto& shape = it->second.multiArrayConstraint->shape;
        if (shape.size() == 3 && shape[2] >= 0) {
            if (const auto mismatch = vocabularyMismatch(shape[2])) throw CLIError::daemonError(*mismatch);
        }
    }
    audioArray_ = ml::MLMultiArray::make({1, kWindowSamples}, ml::MLMultiArrayDataType::float32);
    audioLengthArray_ = ml::MLMultiArray::make({1}, ml::MLMultiArrayDataType::int32);
}

std::map<int, std::string> MandarinCtcManager::loadVocabulary(const std::filesystem::path& path) {
    try {
        const auto doc = tavro::JsonDocument::read(path, tavro::input_kind::vocabulary);
        // Every piece must be a string, under an id or not: anything else is another format.
        const auto& root = doc.root();
        const auto unrecognised = [] { return CLIError::daemonError("Unrecognised Mandarin vocab.json format"); };
        if (!root.is_array() && !root.is_object()) throw unrecognised();
        for (const auto& entry : root)
            if (!entry.is_string()) throw unrecognised();
        return *tavro::vocabularyPieces<std::map<int, std::string>>(doc, tavro::VocabularyShapes::either,
                                                                   vocalith::Tokenizer::parseTokenId);
    } catch (const tavro::JsonFileError& e) {
        // An empty file, text that is not JSON or a file that cannot be read: named in the error.
        throw CLIError::daemonError(e.what());
    }
}

std::optional<std::string> MandarinCtcManager::vocabularyMismatch(std::int64_t classes) const {
    // Ids may skip (an unknown id decodes to nothing), but the last id is the last score: a
    // vocabulary that ends before or after the scores belongs to another model.
    const std::int64_t reach = vocabulary_.empty() ? 0 : std::int64_t{vocabulary_.rbegin()->first} + 1;
    if (classes == reach) return std::nullopt;
    return "Mandarin vocab.json has ids up to " + std::to_string(reach - 1) + " but decoder output ctc_logits holds " +
           std::to_string(classes) + " scores a frame";
}

std::vector<int> MandarinCtcManager::argmaxPerFrame(const ml::MLMultiArrayPtr& logits) {
    try {
        const ml::ModelOutput output(logits, "Mandarin decoder", "ctc_logits");
        const auto values = output.values<float>({1, ml::anyDim, ml::anyDim});
        const std::int64_t frames = values.dim(1), classes = values.dim(2);
        std::vector<float> scratch;
        if (!values.isDense()) scratch = values.dense();
        const std::span<const float> all = values.isDense() ? values.contiguous() : std::span<const float>(scratch);
        std::vector<int> ids(static_cast<std::size_t>(frames), 0);
        for (std::int64_t t = 0; t < frames; ++t) {
            const auto row = all.subspan(static_cast<std::size_t>(t * classes), static_cast<std::size_t>(classes));
            std::size_t best = 0;
            for (std::size_t v = 0; v < row.size(); ++v) {
                // A log-probability may be -inf (a half-precision underflow); NaN wins no comparison
                // and +inf is no probability, either would pick a token quietly.
                if (std::isnan(row[v]) || row[v] == std::numeric_limits<float>::infinity()) {
                    throw output.refusal("scores that are numbers or -inf (frame " + std::to_string(t) + ")");
                }
                if (row[v] > row[best]) best = v;
            }
            ids[static_cast<std::size_t>(t)] = static_cast<int>(best);
        }
        return ids;
    } catch (const ml::ModelOutputError& e) {
        throw CLIError::transcriptionFailed(e.what());
    }
}

std::string MandarinCtcManager::collapse(const std::vector<int>& ids, const std::map<int, std::string>& vocabulary) {
    std::string text;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const int id = ids[i];
        if (id == kBlankId) continue;
        if (i > 0 && ids[i - 1] == id) continue;
        if (const auto it = vocabulary.find(id); it != vocabulary.end()) text += it->second;
    }
    return text;
}

std::string MandarinCtcManager::finishText(const std::string& raw) {
    std::string text;
    text.reserve(raw.size());
    for (std::size_t at = 0; at < raw.size();) {
        if (raw.compare(at, kWordMark.size(), kWordMark) == 0) {
            text.push_back(' ');
            at += kWordMark.size();
        } else {
            text.push_back(raw[at++]);
        }
    }
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string MandarinCtcManager::transcribeWindow(const float* samples, std::int64_t count) {
    float* window = audioArray_->mutableData<float>();
    if (count > 0) std::memcpy(window, samples, static_cast<std::size_t>(count) * sizeof(float));
    std::fill(window + count, window + kWindowSamples, 0.0f);
    audioLengthArray_->mutableData<std::int32_t>()[0] = static_cast<std::int32_t>(count);

    const ml::MLDictionaryFeatureProvider preprocessorInput(
        std::map<std::string, ml::MLMultiArrayPtr>{{"audio_signal", audioArray_}, {"audio_length", audioLengthArray_}});
    const auto preprocessed = preprocessor_->prediction(preprocessorInput);
    const auto mel = preprocessed->multiArrayValue("mel");
    const auto melLength = preprocessed->multiArrayValue("mel_length");
    if (!mel || !melLength) throw CLIError::transcriptionFailed("Mandarin preprocessor returned no mel");

    const ml::MLDictionaryFeatureProvider encoderInput(
        std::map<std::string, ml::MLMultiArrayPtr>{{"audio_signal", mel}, {"length", melLength}});
    const auto encoded = encoder_->prediction(encoderInput);
    const auto encoderOutput = encoded->multiArrayValue("encoder_output");
    if (!encoderOutput) throw CLIError::transcriptionFailed("Mandarin encoder returned no encoder_output");

    const ml::MLDictionaryFeatureProvider decoderInput(
        std::map<std::string, ml::MLMultiArrayPtr>{{"encoder_output", encoderOutput}});
    const auto decoded = decoder_->prediction(decoderInput);
    const auto logits = decoded->multiArrayValue("ctc_logits");
    if (!logits) throw CLIError::transcriptionFailed("Mandarin decoder returned no ctc_logits");
    if (logits->shape().size() == 3) {
        if (const auto mismatch = vocabularyMismatch(logits->shape()[2])) throw CLIError::transcriptionFailed(*mismatch);
    }

    return collapse(argmaxPerFrame(logits), vocabulary_);
}

std::string MandarinCtcManager::transcribe(const std::vector<float>& audio) {
    std::lock_guard lock(mutex_);
    const auto total = static_cast<std::int64_t>(audio.size());
    std::string raw;
    // An empty input still runs one (silent) window.
    std::int64_t offset = 0;
    do {
        const std::int64_t count = std::min(kWindowSamples, total - offset);
        raw += transcribeWindow(audio.data() + offset, count);
        offset += count;
    } while (offset < total);
    return finishText(raw);
}

}  // namespace vocalith_run
