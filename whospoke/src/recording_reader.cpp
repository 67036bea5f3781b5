#include "recording_reader.hpp"

#include <algorithm>

#include "error_chain.hpp"
#include "tavro/AudioLimits.hpp"
#include "tavro/StdoutWriter.hpp"

namespace whospoke {

namespace {

// Frames read, mixed and resampled at a time.
constexpr std::size_t kBlockFrames = 1 << 16;

std::string contextOf(const std::string& path) { return "failed to read WAV file: " + path; }

WavReader openWav(const std::string& path) {
    try {
        return WavReader(path);
    } catch (const WavError& e) {
        throw ChainError(contextOf(path), {e.what()});
    }
}

}  // namespace

StreamResampler::StreamResampler(int fileRate, int targetRate) {
    // The library divides by both rates and cannot report a bad one.
    if (fileRate <= 0 || targetRate <= 0) throw ChainError("failed to create resampler");
    const float cutoff = static_cast<float>(std::min(fileRate, targetRate)) * 0.495f;
    resampler_ = SherpaOnnxCreateLinearResampler(fileRate, targetRate, cutoff, 6);
    if (!resampler_) throw ChainError("failed to create resampler");
}

StreamResampler::~StreamResampler() { SherpaOnnxDestroyLinearResampler(resampler_); }

void StreamResampler::feed(const float* samples, std::size_t n, bool last, std::vector<float>& out) {
    // The library counts samples in 32 bits: the input goes through in pieces whose output fits.
    const std::size_t inPerPiece = std::size_t{1} << 26;
    std::size_t at = 0;
    do {
        const std::size_t take = std::min(inPerPiece, n - at);
        const bool end = last && at + take == n;
        const SherpaOnnxResampleOut* piece =
            SherpaOnnxLinearResamplerResample(resampler_, samples + at, static_cast<std::int32_t>(take), end ? 1 : 0);
        if (piece) {
            if (piece->samples && piece->n > 0) out.insert(out.end(), piece->samples, piece->samples + piece->n);
            SherpaOnnxLinearResamplerResampleFree(piece);
        }
        at += take;
    } while (at < n);
}

RecordingReader::RecordingReader(const std::string& path, int targetRate) : path_(path), reader_(openWav(path)), target_(targetRate) {
    const std::uint32_t rate = reader_.spec().sampleRate;
    // Refused before any sample is read: resampling from such a rate multiplies the file many
    // thousand times over.
    if (!tavro::isRecordingSampleRate(static_cast<double>(rate)))
        throw ChainError(contextOf(path_), {"the sample rate of " + std::to_string(rate) + " Hz is not one a recording has"});
    if (static_cast<std::int64_t>(rate) != target_) resampler_.emplace(static_cast<int>(rate), target_);
}

double RecordingReader::expectedSamples() const {
    const double frames = static_cast<double>(reader_.samplesAvailable() / reader_.spec().channels);
    return resampler_ ? frames * target_ / static_cast<double>(reader_.spec().sampleRate) : frames;
}

bool RecordingReader::readBlock() {
    pending_.clear();
    taken_ = 0;
    if (ended_) return false;
    std::vector<float>& out = pending_;
    const std::size_t channels = reader_.spec().channels;
    block_.clear();
    bool more = false;
    try {
        more = reader_.readBlock(block_, kBlockFrames * channels);
    } catch (const WavError& e) {
        throw ChainError(contextOf(path_), {"WAV sample read error", e.what()});
    }
    const std::vector<float>* frames = &block_;
    if (channels > 1) {
        mono_.resize(block_.size() / channels);
        for (std::size_t f = 0; f < mono_.size(); ++f) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) sum += block_[f * channels + c];
            mono_[f] = sum / static_cast<float>(channels);
        }
        frames = &mono_;
    }
    heard_ += frames->size();
    const bool last = !more || reader_.samplesLeft() == 0;
    const std::size_t before = out.size();
    if (resampler_) {
        if (heard_ > 0) resampler_->feed(frames->data(), frames->size(), last, out);
    } else {
        out.insert(out.end(), frames->begin(), frames->end());
    }
    given_ += out.size() - before;
    if (heard_ == 0 && last) throw ChainError("audio file contains no samples");
    if (resampler_ && !noted_ && heard_ > 0) {
        noted_ = true;
        tavro::writeStderrLine("info: resampling audio ", std::to_string(reader_.spec().sampleRate) + " Hz -> " +
                                                              std::to_string(target_) + " Hz for diarization");
    }
    if (last && given_ == 0) throw ChainError("audio file contains no samples after resampling");
    ended_ = last;
    return true;
}

std::size_t RecordingReader::read(std::vector<float>& out, std::size_t count) {
    std::size_t appended = 0;
    while (appended < count) {
        if (taken_ == pending_.size() && !readBlock()) break;
        const std::size_t n = std::min(count - appended, pending_.size() - taken_);
        out.insert(out.end(), pending_.begin() + static_cast<std::ptrdiff_t>(taken_),
                   pending_.begin() + static_cast<std::ptrdiff_t>(taken_ + n));
        taken_ += n;
        appended += n;
    }
    return appended;
}

std::size_t RecordingReader::skipToEnd() {
    std::size_t skipped = 0;
    do {
        skipped += pending_.size() - taken_;
        taken_ = pending_.size();
    } while (readBlock());
    return skipped;
}

bool RecordingReader::atEnd() {
    while (taken_ == pending_.size()) {
        if (!readBlock()) return true;
    }
    return false;
}

void RecordingReader::rewind() {
    try {
        reader_.rewind();
    } catch (const WavError& e) {
        throw ChainError(contextOf(path_), {e.what()});
    }
    if (resampler_) resampler_.emplace(static_cast<int>(reader_.spec().sampleRate), target_);
    heard_ = given_ = 0;
    ended_ = false;
    pending_.clear();
    taken_ = 0;
}

}  // namespace whospoke
