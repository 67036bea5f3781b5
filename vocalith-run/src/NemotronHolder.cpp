#include "NemotronHolder.hpp"

#include <algorithm>
#include <cctype>

#include "CLIError.hpp"
#include "Log.hpp"
#include "runtime/AudioConverter.hpp"

namespace vocalith_run {

NemotronVariant parseNemotronVariant(const std::optional<std::string>& text) {
    if (!text) return NemotronVariant::en;
    std::string lower = *text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "multilingual" || lower == "ml" || lower == "multi") return NemotronVariant::multilingual;
    return NemotronVariant::en;
}

std::string_view nemotronVariantName(NemotronVariant variant) {
    return variant == NemotronVariant::multilingual ? "multilingual" : "en";
}

NemotronModelLoader unavailableNemotronLoader() {
    return [](const std::filesystem::path&, NemotronVariant, const std::optional<std::string>&)
               -> std::shared_ptr<NemotronStreamModel> {
        throw std::runtime_error("the Nemotron streaming recognizer is not part of this build");
    };
}

NemotronHolder::NemotronHolder(NemotronModelLoader loader) : loader_(std::move(loader)) {}

void NemotronHolder::load(const std::string& dirPath, NemotronVariant variant,
                          const std::optional<std::string>& language, bool verbose) {
    std::lock_guard lock(mutex_);
    box_.reset();
    activeStreamId_.reset();
    std::error_code ec;
    if (!std::filesystem::exists(dirPath, ec)) {
        throw CLIError::daemonError("Nemotron model directory not found at " + dirPath);
    }
    box_ = loader_(dirPath, variant, language);
    variant_ = variant;
    language_ = language;
    if (verbose) {
        logErr("nemotron loaded variant=" + std::string(nemotronVariantName(variant)) + " dir=" + dirPath +
               " lang=" + language.value_or("auto"));
    }
}

void NemotronHolder::unload() {
    std::lock_guard lock(mutex_);
    box_.reset();
    activeStreamId_.reset();
}

void NemotronHolder::warmup(bool verbose) {
    std::lock_guard lock(mutex_);
    if (!box_) return;
    try {
        box_->process(std::vector<float>(16000, 0.0f));
        (void)box_->finish();
        box_->reset();
        if (verbose) logErr("nemotron warmup complete");
    } catch (const std::exception& e) {
        if (verbose) logErr(std::string("nemotron warmup failed: ") + e.what());
    }
}

bool NemotronHolder::isLoaded() const {
    std::lock_guard lock(mutex_);
    return box_ != nullptr;
}

std::optional<NemotronVariant> NemotronHolder::loadedVariant() const {
    std::lock_guard lock(mutex_);
    if (!box_) return std::nullopt;
    return variant_;
}

std::optional<std::uint32_t> NemotronHolder::activeStreamId() const {
    std::lock_guard lock(mutex_);
    return activeStreamId_;
}

std::optional<std::string> NemotronHolder::language() const {
    std::lock_guard lock(mutex_);
    return language_;
}

void NemotronHolder::setLanguage(const std::optional<std::string>& language) {
    std::lock_guard lock(mutex_);
    language_ = language;
    if (box_ && variant_ == NemotronVariant::multilingual) box_->setLanguage(language);
}

void NemotronHolder::startStream(std::uint32_t sid, bool verbose) {
    std::lock_guard lock(mutex_);
    if (!box_) throw CLIError::daemonError("Nemotron models are not loaded");
    if (activeStreamId_) {
        throw CLIError::daemonError("Nemotron already has an active stream (" + std::to_string(*activeStreamId_) +
                                    "); only one is supported");
    }
    box_->reset();
    activeStreamId_ = sid;
    streamSamples_ = 0;
    chunkErrors_ = 0;
    if (verbose) logErr("nemotron stream started stream=" + std::to_string(sid));
}

void NemotronHolder::processChunk(std::uint32_t sid, const std::vector<float>& samples, bool) {
    std::lock_guard lock(mutex_);
    if (!box_ || activeStreamId_ != sid) return;
    streamSamples_ += static_cast<std::int64_t>(samples.size());
    try {
        box_->process(samples);
    } catch (const std::exception& e) {
        ++chunkErrors_;
        logErr("nemotron chunk error stream=" + std::to_string(sid) + ": " + e.what());
    }
}

NemotronHolder::EndedStream NemotronHolder::endStream(std::uint32_t sid, bool) {
    std::lock_guard lock(mutex_);
    EndedStream ended;
    if (!box_ || activeStreamId_ != sid) return ended;
    ended.samples = streamSamples_;
    ended.chunkErrors = chunkErrors_;
    try {
        ended.text = box_->finish();
        ended.finishFailed = false;
    } catch (const std::exception& e) {
        logErr("nemotron finish error stream=" + std::to_string(sid) + ": " + e.what());
    }
    activeStreamId_.reset();
    return ended;
}

std::string NemotronHolder::transcribeFile(const std::filesystem::path& url, bool) {
    std::lock_guard lock(mutex_);
    if (!box_) throw CLIError::daemonError("Nemotron models are not loaded");
    if (activeStreamId_) {
        activeStreamId_.reset();  // the stream's audio is dropped
        box_->reset();
    }
    std::vector<float> samples;
    try {
        samples = vocalith::AudioConverter().resampleAudioFile(url);
    } catch (const std::exception& e) {
        throw CLIError::daemonError(std::string("Audio conversion failed: ") + e.what());
    }
    const std::string text = box_->transcribe(samples);
    box_->reset();
    return text;
}

}  // namespace vocalith_run
