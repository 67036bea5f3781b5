#include "NemotronHolder.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "CLIError.hpp"
#include "Log.hpp"
#include "models/TextUtils.hpp"
#include "tavro/StdoutWriter.hpp"
#include "tavro/Trim.hpp"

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

NemotronHolder::NemotronHolder(NemotronModelLoader loader, PartialWriter partialWriter)
    : loader_(std::move(loader)), partialWriter_(std::move(partialWriter)) {
    if (!partialWriter_) {
        partialWriter_ = [](std::uint32_t sid, const std::string& text) {
            // Posted, not awaited: the callback runs inside decoding and must return at once.
            tavro::stdoutWriter().post(nlohmann::json{{"type", "partial"}, {"streamId", sid}, {"text", text}});
        };
    }
}

void NemotronHolder::refuseWhileLive(const char* what) const {
    if (activeStreamId_) {
        throw CLIError::daemonError(std::string("Nemotron stream ") + std::to_string(*activeStreamId_) +
                                    " is live; end it before " + what);
    }
}

void NemotronHolder::load(const std::string& dirPath, NemotronVariant variant,
                          const std::optional<std::string>& language, bool verbose) {
    std::lock_guard lock(mutex_);
    if (box_ && modelDirPath_ == dirPath && variant_ == variant) {
        if (variant == NemotronVariant::multilingual && language != language_) {
            box_->setLanguage(language);
            language_ = language;
        }
        return;
    }
    // Why the last load failed stays with the holder, for every later command that needs a model.
    const auto failed = [&](const std::string& reason) {
        lastLoadFailure_ = "the load of " + dirPath + " failed: " + reason;
    };
    std::error_code ec;
    if (!std::filesystem::is_directory(dirPath, ec)) {
        const std::string reason = "Nemotron model directory not found at " + std::filesystem::path(dirPath).string();
        failed(reason);
        throw CLIError::daemonError(reason);
    }
    refuseWhileLive("loading another Nemotron model");
    if (box_) box_->cleanup();
    box_.reset();
    modelDirPath_.reset();
    streamSamples_ = 0;
    chunkErrors_ = 0;
    std::shared_ptr<NemotronStreamModel> box;
    try {
        box = loader_(dirPath, variant, language);
    } catch (const std::exception& e) {
        failed(e.what());
        throw;
    }
    lastLoadFailure_.reset();
    if (variant == NemotronVariant::multilingual && language && !language->empty()) box->setLanguage(language);
    box_ = std::move(box);
    variant_ = variant;
    modelDirPath_ = dirPath;
    language_ = language;
    if (verbose) {
        logErr("nemotron loaded variant=" + std::string(nemotronVariantName(variant)) + " dir=" + dirPath +
               " lang=" + language.value_or("auto"));
    }
}

void NemotronHolder::unload() {
    std::lock_guard lock(mutex_);
    refuseWhileLive("unloading the Nemotron model");
    if (box_) box_->cleanup();
    box_.reset();
    modelDirPath_.reset();
    lastLoadFailure_.reset();
    streamSamples_ = 0;
    chunkErrors_ = 0;
}

CLIError NemotronHolder::notLoaded() const {
    return CLIError::daemonError("Nemotron models are not loaded" + (lastLoadFailure_ ? ": " + *lastLoadFailure_ : ""));
}

void NemotronHolder::warmup(bool verbose) {
    std::lock_guard lock(mutex_);
    if (!box_) return;
    if (activeStreamId_) {
        if (verbose) logErr("nemotron warmup skipped: stream " + std::to_string(*activeStreamId_) + " is live");
        return;
    }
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
    if (!box_) throw notLoaded();
    if (activeStreamId_ && *activeStreamId_ != sid) {
        throw CLIError::daemonError("Nemotron already has an active stream (" + std::to_string(*activeStreamId_) +
                                    "); only one is supported");
    }
    box_->reset();
    box_->setPartialCallback([writer = partialWriter_, sid](const std::string& text) { writer(sid, text); });
    activeStreamId_ = sid;
    streamSamples_ = 0;
    chunkErrors_ = 0;
    if (verbose) {
        logErr("nemotron stream-start " + std::to_string(sid) + " (variant=" + std::string(nemotronVariantName(variant_)) +
               ")");
    }
}

void NemotronHolder::processChunk(std::uint32_t sid, const std::vector<float>& samples, bool verbose) {
    std::lock_guard lock(mutex_);
    if (!box_ || activeStreamId_ != sid || samples.empty()) return;
    streamSamples_ += static_cast<std::int64_t>(samples.size());
    try {
        box_->process(samples);
    } catch (const std::exception& e) {
        ++chunkErrors_;
        if (verbose) logErr("nemotron chunk error stream=" + std::to_string(sid) + ": " + e.what());
    }
}

NemotronHolder::EndedStream NemotronHolder::endStream(std::uint32_t sid, bool verbose) {
    std::lock_guard lock(mutex_);
    EndedStream ended;
    if (!box_ || activeStreamId_ != sid) return ended;
    std::string text;
    try {
        text = box_->finish();
        ended.finishFailed = false;
    } catch (const std::exception& e) {
        if (verbose) logErr("nemotron finish error stream=" + std::to_string(sid) + ": " + e.what());
        try {
            text = box_->partialTranscript();
        } catch (const std::exception&) {
        }
    }
    box_->reset();
    ended.text = std::string(tavro::trimmedAscii(text));
    ended.samples = streamSamples_;
    ended.chunkErrors = chunkErrors_;
    activeStreamId_.reset();
    streamSamples_ = 0;
    chunkErrors_ = 0;
    return ended;
}

std::string NemotronHolder::transcribeFile(const std::filesystem::path& url, bool verbose) {
    std::lock_guard lock(mutex_);
    if (!box_) throw notLoaded();
    refuseWhileLive("transcribing a file with Nemotron");
    // The file is read slice by slice as it is fed, so its length costs time, not memory.
    std::optional<NemotronFileSource> source;
    std::vector<float> slice;
    const auto nextSlice = [&] {
        try {
            if (!source) source.emplace(url);
            return source->next(slice, fileSliceSamples);
        } catch (const std::exception& e) {
            throw CLIError::daemonError(std::string("Audio conversion failed: ") + e.what());
        }
    };
    if (!nextSlice()) return {};
    box_->reset();
    box_->setPartialCallback([](const std::string&) {});  // a file writes no "partial" events
    std::string text;
    std::size_t total = 0;
    try {
        do {
            total += slice.size();
            box_->process(slice);
        } while (nextSlice());
        text = box_->finish();
    } catch (...) {
        box_->reset();  // nothing of a failed file reaches the next stream
        throw;
    }
    box_->reset();
    if (verbose) {
        logErr("nemotron transcribed " + url.filename().string() + " samples=" + std::to_string(total));
    }
    return std::string(tavro::trimmedAscii(text));
}

}  // namespace vocalith_run
