#include "runtime/AudioSourceFactory.hpp"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>

#include "avfoundation/AudioFileReader.hpp"
#include "runtime/DoubleText.hpp"
#include "runtime/PcmFileSampleSource.hpp"
#include "runtime/Spool.hpp"

namespace vocalith {

using namespace platform::avfoundation;

namespace {

// Converts the file step by step straight into the temporary file: memory holds one step.
std::int64_t streamConvert(AudioFileReader& reader, Spool& spool) {
    std::vector<float> step;
    step.reserve(AudioFileReader::kMaximumStepFrames);
    std::int64_t total = 0;
    for (;;) {
        step.clear();
        bool more = false;
        try {
            more = reader.readStep(step);
        } catch (const AVError& e) {
            throw AudioSourceError::processingFailed("Failed while reading audio: " + e.localizedDescription());
        }
        if (!step.empty()) {
            spool.write(step.data(), step.size() * sizeof(float));
            total += std::int64_t(step.size());
        }
        if (!more) return total;
    }
}

}  // namespace

AudioSourceFactory::AudioSourceFactory() : logger_("AudioSourceFactory") {}

std::string AudioSourceFactory::failedToAllocateBuffer(const std::string& kind, long long requestedFrames) {
    std::string lower = kind;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return "Failed to allocate " + lower + " buffer (" + std::to_string(requestedFrames) + " frames)";
}

std::filesystem::path AudioSourceFactory::makeTemporaryURL() { return newSpoolPath(SpoolKind::convertedAudio); }

DiskBackedSourceResult AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& url,
                                                                int targetSampleRate) const {
    const auto start = std::chrono::steady_clock::now();
    try {
        AudioFileReadOptions options;
        options.sampleRate = double(targetSampleRate);
        options.note = [this](const std::string& text) { logger_.warning(text); };
        if (!AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, options.sampleRate, 1, false))
            throw AudioSourceError::processingFailed("Unsupported target sample rate " +
                                                     std::to_string(targetSampleRate));
        std::optional<AudioFileReader> opened;
        try {
            opened.emplace(url.string(), options);
        } catch (const AVError& e) {
            // A file shorter than its header is known at open; it is the same read failure.
            if (e.code() != kAudioFileEndOfFileError) throw;
            throw AudioSourceError::processingFailed("Failed while reading audio: " + e.localizedDescription());
        }
        AudioFileReader& reader = *opened;
        const AVAudioFormat& inputFormat = reader.fileFormat();

        const std::filesystem::path temporary = makeTemporaryURL();
        std::optional<Spool> spool;
        try {
            spool.emplace(temporary, "converted audio", std::uint64_t(reader.expectedSamples()) * sizeof(float));
        } catch (const SpoolSpaceError& e) {
            throw AudioSourceError::processingFailed(e.what());
        } catch (const std::system_error&) {
            throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " +
                                                     temporary.string());
        }
        logger_.debug("Streaming conversion " + doubleText(inputFormat.sampleRate()) + "Hz×" +
                      std::to_string(inputFormat.channelCount()) + "ch → " + doubleText(options.sampleRate) + "Hz×1ch");

        std::int64_t written = 0;
        try {
            written = streamConvert(reader, *spool);
        } catch (const std::exception& e) {
            logger_.error(std::string("Streaming conversion failed before file mapping: ") + e.what());
            throw;
        }
        spool->synchronize();

        auto file = std::make_shared<const SampleFile>(spool->descriptor(), temporary.string());
        spool->close();
        logger_.debug("Streaming audio temp file size=" + std::to_string(file->size()) + " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(written));
        DiskBackedAudioSampleSource source(file, temporary);
        spool->keep();
        if (source.sampleCount() != written)
            logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                            ", tracked=" + std::to_string(written) + "); continuing");
        const double loadDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return DiskBackedSourceResult{std::move(source), loadDuration};
    } catch (const AudioSourceError&) {
        throw;
    } catch (const std::exception& e) {
        const std::string text = std::string("Streaming audio source creation failed: ") + e.what();
        logger_.error(text);
        throw AudioSourceError::processingFailed(text);
    }
}

FileSourceResult AudioSourceFactory::makeSource(const std::filesystem::path& url, int targetSampleRate) const {
    const auto start = std::chrono::steady_clock::now();
    std::optional<PcmFileSampleSource> inPlace;
    try {
        inPlace = PcmFileSampleSource::open(url, targetSampleRate);
    } catch (const std::exception&) {
        // The conversion opens the file again and reports what is wrong with it in its own words.
    }
    FileSourceResult out;
    if (inPlace) {
        logger_.debug("Reading " + std::to_string(inPlace->sampleCount()) + " samples in place");
        out.source = std::make_shared<PcmFileSampleSource>(std::move(*inPlace));
        out.loadDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return out;
    }
    auto made = makeDiskBackedSource(url, targetSampleRate);
    out.source = std::make_shared<DiskBackedAudioSampleSource>(made.source);
    out.loadDuration = made.loadDuration;
    out.spooled.emplace(std::move(made.source));
    return out;
}

}  // namespace vocalith
